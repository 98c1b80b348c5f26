/*
 * Builds the page shown when no GPU can be used, drawn entirely on the CPU. `compute` turns the
 * view size into positions and sizes, `page_svg` turns the page's texts into an SVG document, and
 * `resize` draws the logo and that SVG onto a black pixmap and converts it into cached 0x00RRGGBB
 * pixels. `create` opens a present context and surface for the view and calls `resize` once with
 * the view's size. `render` only presents the cached pixels, so the page is redrawn only when the
 * size changes.
 */
#include "renderer/message.hpp"

#include <algorithm>
#include <charconv>

#include "assets.hpp"
#include "platform/log/log.hpp"
#include "svg/raster.hpp"

namespace tessavane_core {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::message";

constexpr std::string_view kNoGpuLines[] = {
    "No graphics card is available through Vulkan, Metal or Direct3D 12.",
    "This is usual in a virtual machine.",
};

using platform::svg::FilterQuality;
using platform::svg::Pixmap;
using platform::svg::Transform;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, at `at + to.size()`, so a replacement that
  // contains `from` (such as "&" into "&amp;") is never scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

const MessagePage NO_GPU_PAGE{
    .title = "The screensaver cannot run on this computer",
    .lines = kNoGpuLines,
};

// Example for 1920x1080: title_size = max(34.56, 12) = 34.56, logo_side = 216, logo_top = 540 -
// 216 = 324, title_baseline = 540 + 76.03 = 616.03, line_size = 24.19. The first line sits at
// 616.03 + 27.65 + 36.29 = 679.97, and each further line is 36.29 lower.
MessageLayout MessageLayout::compute(uint32_t width, uint32_t height, std::size_t line_count) {
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  MessageLayout layout;
  // The 12-pixel floor keeps the title readable on very small views.
  layout.title_size = std::max(0.032f * h, 12.0f);
  layout.logo_side = 0.2f * std::min(w, h);
  // The logo's bottom edge lands exactly on the vertical centre of the view.
  layout.logo_top = 0.5f * h - layout.logo_side;
  layout.center_x = 0.5f * w;
  layout.title_baseline = (layout.logo_side + layout.logo_top) + 2.2f * layout.title_size;
  layout.line_size = 0.7f * layout.title_size;
  float y = 0.8f * layout.title_size + layout.title_baseline;
  for (std::size_t i = 0; i < line_count; ++i) {
    y = 1.5f * layout.line_size + y;
    layout.line_baselines.push_back(y);
  }
  return layout;
}

std::string escape_text(std::string_view text) {
  std::string out(text);
  // "&" must be replaced first, or the "&" of the entities added for "<" and ">" would be escaped
  // a second time.
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  return out;
}

std::string format_svg_number(float value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // If conversion fails, "0" is written so the attribute still holds a valid number.
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string page_svg(const MessagePage& page, uint32_t width, uint32_t height, const MessageLayout& layout) {
  const std::string x = format_svg_number(layout.center_x);
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" font-family="sans-serif" text-anchor="middle">)",
      width, height);
  svg += fmt::format(R"(<text x="{}" y="{}" font-size="{}" fill="#e0e0e0">{}</text>)", x,
                     format_svg_number(layout.title_baseline), format_svg_number(layout.title_size),
                     escape_text(page.title));
  // The loop is bounded by both counts, so a layout computed for fewer lines drops the extra texts
  // instead of reading past `line_baselines`.
  for (std::size_t i = 0; i < page.lines.size() && i < layout.line_baselines.size(); ++i) {
    svg += fmt::format(R"(<text x="{}" y="{}" font-size="{}" fill="#a0a0a0">{}</text>)", x,
                       format_svg_number(layout.line_baselines[i]), format_svg_number(layout.line_size),
                       escape_text(page.lines[i]));
  }
  svg += "</svg>";
  return svg;
}

MessageRenderer::MessageRenderer(std::shared_ptr<ViewHandle> view, platform::present::Context context,
                                 platform::present::Surface surface, const MessagePage& page,
                                 std::span<const uint8_t> logo_png)
    : context_(std::move(context)),
      drawing_surface_(std::move(surface)),
      page_(page),
      view_(std::move(view)),
      logo_png_(logo_png) {}

std::expected<std::unique_ptr<MessageRenderer>, ClockError> MessageRenderer::create(std::shared_ptr<ViewHandle> view,
                                                                                   const MessagePage& page) {
  return create(std::move(view), page, assets::logo_png());
}

std::expected<std::unique_ptr<MessageRenderer>, ClockError> MessageRenderer::create(
    std::shared_ptr<ViewHandle> view, const MessagePage& page, std::span<const uint8_t> logo_png) {
  auto fail = [](std::string_view why) {
    return std::unexpected(ClockError::failed(fmt::format("Failed to create the drawing surface: {}", why)));
  };
  // Every failure below is reported with the same "Failed to create the drawing surface" prefix.
  if (!view) return fail("no view");
  auto display = view->display_handle();
  if (!display) return fail(display.error().message);
  auto window = view->window_handle();
  if (!window) return fail(window.error().message);
  auto context = platform::present::Context::create(*display);
  if (!context) return fail(context.error());
  auto surface = platform::present::Surface::create(*context, *window);
  if (!surface) return fail(surface.error());

  const PixelSize size = view->size();
  // `new` is used because the constructor is private.
  std::unique_ptr<MessageRenderer> renderer(
      new MessageRenderer(std::move(view), std::move(*context), std::move(*surface), page, logo_png));
  // The page is laid out before it is returned, so the first `render` has pixels. A zero-sized
  // view leaves them empty, and `render` then presents nothing.
  renderer->resize(size.width, size.height);
  return renderer;
}

void MessageRenderer::resize(uint32_t width, uint32_t height) {
  // A size of zero and a size equal to the last layout are both ignored; `laid_out_size_` starts
  // at {0, 0}.
  if (width == 0 || height == 0 || (PixelSize{width, height} == laid_out_size_)) return;
  // A failed surface resize is only logged, and the layout still goes ahead.
  if (auto sized = drawing_surface_.resize(width, height); !sized) {
    platform::log::debug(kTarget, "Drawing surface not resized: {}", sized.error());
  }
  // The size is recorded before the pixmap is made, so a failed pixmap is not retried until the
  // size changes.
  laid_out_size_ = {width, height};

  std::optional<Pixmap> pixmap = Pixmap::create(width, height);
  if (!pixmap) {
    // Cleared pixels make `render` skip presenting.
    pixels_.clear();
    return;
  }
  pixmap->fill(0, 0, 0, 255);

  const MessageLayout layout = MessageLayout::compute(width, height, page_.lines.size());
  const auto w = static_cast<float>(width);

  if (auto logo = platform::svg::decode_png(logo_png_); !logo) {
    platform::log::warn(kTarget, "Could not decode the logo: {}", logo.error());
  } else {
    // The scale comes from the width alone, so the logo keeps its aspect ratio. It is scaled to
    // `logo_side` wide, then its top-left is moved to ((w - logo_side) / 2, logo_top).
    const float s = layout.logo_side / static_cast<float>(logo->width());
    const Transform place =
        Transform::from_translate((w - layout.logo_side) / 2.0f, layout.logo_top).pre_concat(Transform::from_scale(s, s));
    pixmap->draw_pixmap(*logo, place, 1.0f, FilterQuality::Bicubic);
  }

  const std::string svg = page_svg(page_, width, height, layout);
  if (auto tree = svg::parse_svg(svg); !tree) {
    platform::log::warn(kTarget, "Could not lay out the message: {}", tree.error());
  } else {
    // Text only shrinks, never grows. For example, with w = 800 and a 1000-pixel-wide bounding
    // box, k = 0.9 * 800 / 1000 = 0.72. The scaling is about (center_x, title_baseline), so the
    // title's anchor stays in place.
    float k = 1.0f;
    if (const auto box = tree->bounding_box()) {
      const float fit = 0.9f * w / box->width();
      if (fit < 1.0f) k = fit;
    }
    const float x = layout.center_x;
    const float y = layout.title_baseline;
    const Transform shrink = Transform::from_translate(x, y)
                                 .pre_concat(Transform::from_scale(k, k))
                                 .pre_concat(Transform::from_translate(-x, -y));
    tree->render(shrink, *pixmap);
  }

  const std::span<const uint8_t> rgba = pixmap->data();
  // Each pixel has four bytes. Alpha is dropped, and red, green and blue go into bits 16 to 23, 8
  // to 15 and 0 to 7.
  pixels_.resize(rgba.size() / 4);
  for (std::size_t i = 0; i < pixels_.size(); ++i) {
    pixels_[i] = (uint32_t{rgba[i * 4]} << 16) | (uint32_t{rgba[i * 4 + 1]} << 8) | uint32_t{rgba[i * 4 + 2]};
  }
}

// The time is ignored because the page does not change between frames.
void MessageRenderer::render(const ClockTime&) {
  if (pixels_.empty()) return;
  // `present` gets a copy, so `pixels_` stays as it is for the next frame.
  std::vector<uint32_t> buffer(pixels_);
  if (auto shown = drawing_surface_.present(buffer); !shown) {
    platform::log::debug(kTarget, "Message page not presented: {}", shown.error());
  }
}

}  // namespace tessavane_core
