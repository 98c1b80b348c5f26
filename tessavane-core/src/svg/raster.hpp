#pragma once
// Turning SVG documents, or single groups of them, into RGBA pixmaps.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/svg/fonts.hpp"
#include "platform/svg/pixmap.hpp"
#include "platform/svg/tree.hpp"

namespace tessavane_core::svg {

using platform::svg::FontDatabase;
using platform::svg::Pixmap;
using RenderTree = platform::svg::Tree;

using platform::svg::Point;
using VisibleRect = platform::svg::Rect;  // edges in SVG units

// A group rendered into its own layer bounding box.
struct CroppedRaster {
  Pixmap pixmap;             // the whole box at the requested scale
  Point origin;              // the box's top-left corner in SVG units: where pixel (0, 0) lies
  VisibleRect visible_rect;  // the smallest rectangle holding every visible pixel, in SVG units
};

// Part of the canvas that rasterize_element makes: the pixels a group's layer box touches, with
// one transparent pixel around them where the canvas goes on.
struct CanvasRegion {
  Pixmap pixmap;                 // pixel (0, 0) is pixel (x, y) of the canvas
  uint32_t x = 0;                // where the region lies on the canvas
  uint32_t y = 0;
  uint32_t canvas_width = 0;     // the size of the canvas that rasterize_element would make
  uint32_t canvas_height = 0;
};

// The scale that fits a doc_w x doc_h document into target_w x target_h with its aspect kept:
// the smaller of the two quotients; a quotient that is not a number is passed over.
float fit_scale(float target_w, float target_h, float doc_w, float doc_h);

// Parses SVG text; documents with text elements get the system fonts. The error is the
// parser's text.
std::expected<RenderTree, std::string> parse_svg(std::string_view text);

// The whole document scaled uniformly to fit width x height, from the top-left corner. Errors:
// "Failed to parse SVG: {}", "Failed to create pixmap".
std::expected<Pixmap, std::string> rasterize_fit(std::string_view svg, uint32_t width, uint32_t height);
// The same for a document already parsed. Error: "Failed to create pixmap".
std::expected<Pixmap, std::string> rasterize_fit(const RenderTree& tree, uint32_t width, uint32_t height);

// One group alone on the canvas that rasterize_fit would make, at the same place.
std::expected<Pixmap, std::string> rasterize_element(const RenderTree& tree, std::string_view id, uint32_t width,
                                                     uint32_t height);

// What rasterize_element draws for a group, cut down to the group's region of that canvas; the
// same pixels, without the transparent rest. A group wholly off the canvas gives a transparent
// region of one pixel. Errors as rasterize_element.
std::expected<CanvasRegion, std::string> rasterize_element_region(const RenderTree& tree, std::string_view id,
                                                                  uint32_t width, uint32_t height);

// One group rendered into its own layer bounding box at `scale` pixels per SVG unit.
std::expected<CroppedRaster, std::string> rasterize_element_cropped(const RenderTree& tree, std::string_view id,
                                                                    float scale);

// The system's fonts, loaded on the first call in the process and shared from then on.
std::shared_ptr<const FontDatabase> system_font_database();

}  // namespace tessavane_core::svg
