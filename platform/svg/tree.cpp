/*
 * Parses SVG text into a rasteriser handle plus a separately read element structure, and answers
 * size, node lookup, boxes and drawing through the private Impl. parse reads the structure, strips
 * ids from unrendered elements, opens the handle at 96 dpi, picks a canvas size and records where
 * the root's content lies in the text the handle read. Every drawing goes through draw, which
 * wraps the Pixmap in a cairo surface and calls draw_into. A node whose box leaves the canvas is
 * drawn from a shifted copy of the document that make_shifted builds and shifted_for caches per
 * index. layer_box and paints also cache per node in mutable members, because finding filter
 * effects or paint means rasterising.
 */
#include "platform/svg/tree.hpp"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include <vector>

#include "platform/svg/cairo_bridge.hpp"
#include "platform/svg/structure.hpp"

namespace platform::svg {
namespace {

// Releases the handle's reference when a HandlePtr is destroyed, so each handle belongs to exactly
// one HandlePtr.
struct HandleDeleter {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, HandleDeleter>;

// The rasteriser's messages end in a line break, which does not belong inside a log line.
std::string take_error(GError* error, const char* fallback) {
  // With no error object the fallback text is the result.
  if (error == nullptr) return fallback;
  std::string text = error->message != nullptr ? error->message : fallback;
  // The message has already been copied into `text`, so the error is freed here; callers must not
  // free it again.
  g_error_free(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  // A message made only of whitespace falls back: "\n" trims to empty and yields `fallback`.
  return text.empty() ? fallback : text;
}

// Zero width together with zero height is how the rasteriser reports no geometry, so it maps to
// none; a line with zero width but some height stays a Rect. Example: {x 10, y 5, w 20, h 0} gives
// {10, 5, 30, 5}.
std::optional<Rect> to_rect(const RsvgRectangle& r) {
  if (r.width == 0.0 && r.height == 0.0) return std::nullopt;
  return Rect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.width),
              static_cast<float>(r.y + r.height)};
}

}  // namespace

struct Tree::Impl {
  // The handle that reads `drawing`; all whole-document drawing and geometry queries go through
  // it.
  HandlePtr handle;
  // Elements in document order; a Node's index_ indexes this list, and so do the per-node caches
  // below.
  detail::Structure structure;
  // Canvas size; parse only stores sizes that are positive and finite.
  Size size{};
  std::shared_ptr<const FontDatabase> fonts;
  std::string drawing;              // the text the rasteriser reads
  std::size_t content_start = 0;    // the root's content within `drawing`; empty when unknown
  std::size_t content_end = 0;

  // The document with the root's content moved (and shrunk when need be) so that one node's box
  // lies on the canvas: the rasteriser draws a node that needs a layer of its own (opacity, a
  // mask, a filter) only within the canvas. `canvas_to_shifted` maps canvas units onto the
  // shifted canvas.
  struct Shifted {
    HandlePtr handle;
    cairo_matrix_t canvas_to_shifted;
  };
  // Keyed by element index. A stored none records that building the shifted document failed, so
  // the attempt is not repeated.
  mutable std::map<std::size_t, std::optional<Shifted>> shifted_documents;

  // The viewport is the canvas at the origin, so the rasteriser maps the root onto exactly width x
  // height units.
  RsvgRectangle viewport() const { return RsvgRectangle{0.0, 0.0, size.width, size.height}; }

  // Ink (stroke included) and logical (without stroke) boxes of a node or of the document.
  bool geometry(const char* fragment, RsvgRectangle* ink, RsvgRectangle* logical) const {
    // A null fragment measures the whole document (bounding_box passes one). The error text is
    // dropped; only success counts.
    const RsvgRectangle vp = viewport();
    GError* error = nullptr;
    const bool ok = rsvg_handle_get_geometry_for_layer(handle.get(), fragment, &vp, ink, logical, &error);
    if (error != nullptr) g_error_free(error);
    return ok;
  }

  // Draws the whole document (no index) or one node under `transform` (canvas units onto the
  // context's units) into `cr`.
  bool draw_into(cairo_t* cr, std::optional<std::size_t> index, const cairo_matrix_t& transform) const {
    RsvgHandle* source = handle.get();
    cairo_matrix_t m = transform;
    // Only single nodes may be redirected to a shifted document; the whole document is always
    // drawn from the original handle.
    if (index) {
      if (const Shifted* moved = shifted_for(*index)) {
        // Shifted canvas units onto the context's: undo the shift, then the caller's transform.
        cairo_matrix_t back = moved->canvas_to_shifted;
        // When the shift cannot be inverted, the original handle and the caller's transform are
        // kept, and the node stays clipped to the canvas.
        if (cairo_matrix_invert(&back) == CAIRO_STATUS_SUCCESS) {
          // cairo_matrix_multiply(result, a, b) applies a first, so m first maps shifted units
          // back to canvas units and then applies the caller's transform.
          cairo_matrix_multiply(&m, &back, &transform);
          source = moved->handle.get();
        }
      }
    }
    // Setting the matrix replaces whatever matrix the context held. A non-invertible matrix, such
    // as scale 0, puts the context into an error state, which the next line reports as failure.
    cairo_set_matrix(cr, &m);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
    const RsvgRectangle vp = viewport();
    GError* error = nullptr;
    // render_layer needs "#id", so the name is built only when a node is drawn.
    const std::string name = index ? fragment(*index) : std::string();
    const bool ok = !index ? rsvg_handle_render_document(source, cr, &vp, &error)
                           : rsvg_handle_render_layer(source, cr, name.c_str(), &vp, &error);
    if (error != nullptr) g_error_free(error);
    // Both the rasteriser's result and the context's status must be good.
    return ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  }

  // The context is destroyed in the inner block before any pixels are copied back.
  bool draw(std::optional<std::size_t> index, const Transform& transform, Pixmap& target) const {
    detail::SurfacePtr surface = detail::to_cairo(target);
    if (!surface) return false;
    bool ok = false;
    {
      detail::ContextPtr cr(cairo_create(surface.get()));
      ok = draw_into(cr.get(), index, detail::to_cairo_matrix(transform));
    }
    // Pixels are copied back only on success, so a failed draw leaves `target` as it was.
    if (ok) detail::from_cairo(surface.get(), target);
    return ok;
  }

  // None when the node's box lies on the canvas (no shift needed) or no shifted document can be
  // made.
  const Shifted* shifted_for(std::size_t index) const {
    const std::optional<Rect> box = layer_box(index);
    // With no box (the node paints nothing) or no known content range, no shifted document can be
    // made.
    if (!box || content_end <= content_start) return nullptr;
    // A box inside [0, width] x [0, height] needs no shift. On a 100 x 100 canvas, the box (-10,
    // 20, 50, 60) sticks out on the left and gets a shifted document.
    if (box->left >= 0.0f && box->top >= 0.0f && box->right <= size.width && box->bottom <= size.height) {
      return nullptr;
    }
    auto found = shifted_documents.find(index);
    // Built at most once per index; a failed attempt is stored as none.
    if (found == shifted_documents.end()) found = shifted_documents.emplace(index, make_shifted(*box)).first;
    return found->second ? &*found->second : nullptr;
  }

  std::optional<Shifted> make_shifted(const Rect& box) const {
    const double w = static_cast<double>(box.right) - box.left;
    const double h = static_cast<double>(box.bottom) - box.top;
    // k only ever shrinks, never enlarges. A 300 x 50 box on a 100 x 100 canvas gives k = min(1,
    // 1/3, 2) = 1/3. A zero width makes size / w infinite, and the min with 1 absorbs it.
    const double k = std::min({1.0, size.width / w, size.height / h});
    // Rejects NaN or infinite extents and any k that is not positive and finite.
    if (!std::isfinite(w) || !std::isfinite(h) || !(k > 0.0) || !std::isfinite(k)) return std::nullopt;
    cairo_matrix_t shift;  // canvas units: the box's corner to the origin, then shrunk by k
    // With k = 1 and box (-10, 20, 50, 60) this translates by (10, -20), so the box's corner lands
    // at the origin.
    cairo_matrix_init(&shift, k, 0.0, 0.0, k, -k * box.left, -k * box.top);
    // The same in the root's user units, where the content lives: V, then the shift, then V^-1.
    cairo_matrix_t to_canvas = detail::to_cairo_matrix(detail::view_box_transform(structure, size.width, size.height));
    cairo_matrix_t to_user = to_canvas;
    // A degenerate view box cannot be inverted, so no shift can be expressed in user units.
    if (cairo_matrix_invert(&to_user) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_matrix_t step, user_shift;
    cairo_matrix_multiply(&step, &to_canvas, &shift);
    // user_shift applies V, then the shift, then V^-1; the wrapper group's transform attribute
    // works in user units, where the content lives.
    cairo_matrix_multiply(&user_shift, &step, &to_user);

    // The wrapper group takes the root's namespace prefix.
    const std::size_t root_start = structure.elements.front().range_start;
    std::size_t name_end = root_start + 1;
    // The tag name runs up to whitespace, '>' or '/'.
    while (name_end < drawing.size() && drawing[name_end] != ' ' && drawing[name_end] != '\t' &&
           drawing[name_end] != '\n' && drawing[name_end] != '\r' && drawing[name_end] != '>' &&
           drawing[name_end] != '/') {
      ++name_end;
    }
    const std::string_view root_name(drawing.data() + root_start + 1, name_end - root_start - 1);
    const std::size_t colon = root_name.find(':');
    // A root named "svg:svg" yields "svg:g"; an unprefixed root yields "g".
    const std::string group = colon == std::string_view::npos ? "g" : std::string(root_name.substr(0, colon)) + ":g";

    std::string text;
    // The extra 160 bytes leave room for the wrapper's tags and its six numbers.
    text.reserve(drawing.size() + 160);
    text.append(drawing, 0, content_start);
    // With %.17g each double is printed with enough digits to read back unchanged, so the matrix
    // is not rounded.
    text += fmt::format("<{} transform=\"matrix({:.17g} {:.17g} {:.17g} {:.17g} {:.17g} {:.17g})\">", group,
                        user_shift.xx, user_shift.yx, user_shift.xy, user_shift.yy, user_shift.x0, user_shift.y0);
    // The root's content is copied unchanged between the wrapper's tags; everything outside it is
    // kept as well.
    text.append(drawing, content_start, content_end - content_start);
    text += fmt::format("</{}>", group);
    text.append(drawing, content_end, std::string::npos);

    GError* error = nullptr;
    HandlePtr moved(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error));
    if (error != nullptr) g_error_free(error);
    if (!moved) return std::nullopt;
    // Same dpi as the main handle, so absolute lengths resolve to the same units.
    rsvg_handle_set_dpi(moved.get(), 96.0);
    // The canvas-unit shift is kept so that draw_into can undo it.
    return Shifted{std::move(moved), shift};
  }

  // Nodes come only from node_by_id, which requires an id, so this names the node's element.
  std::string fragment(std::size_t index) const { return "#" + structure.elements[index].id; }

  bool subtree_filtered(std::size_t index) const {
    const auto& elements = structure.elements;
    // subtree_end is treated as the exclusive end of the node's descendants in document order, and
    // elements.size() bounds it too. Filtered elements that are not rendered do not count.
    for (std::size_t i = index; i < elements[index].subtree_end && i < elements.size(); ++i) {
      if (elements[i].filtered && elements[i].rendered) return true;
    }
    return false;
  }

  // Where a node actually paints, found by drawing it: filter effects reach beyond the
  // geometry that the rasteriser reports. The canvas and half its size around it are searched
  // at up to 4 pixels a unit, with at most 2048 pixels a side.
  std::optional<Rect> painted_extent(const char* fragment) const {
    // In doubles: a canvas near the largest float overflows a float span.
    const double margin = std::max<double>(size.width, size.height) * 0.5;
    const double span_w = size.width + 2.0 * margin;
    const double span_h = size.height + 2.0 * margin;
    // A 100 x 50 canvas gives margin 50, span 200 x 150 and scale min(4, 2048 / 200) = 4, so the
    // surface is 800 x 600.
    const double scale = std::min(4.0, 2048.0 / std::max(span_w, span_h));
    if (!std::isfinite(span_w) || !std::isfinite(span_h) || !(scale > 0.0)) return std::nullopt;
    // The clamp keeps each side between 1 and 2048 pixels, even after ceil rounds up.
    const int w = static_cast<int>(std::clamp(std::ceil(span_w * scale), 1.0, 2048.0));
    const int h = static_cast<int>(std::clamp(std::ceil(span_h * scale), 1.0, 2048.0));
    detail::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    {
      detail::ContextPtr cr(cairo_create(surface.get()));
      cairo_scale(cr.get(), scale, scale);
      // Scaling first and then translating puts canvas point (-margin, -margin) at pixel (0, 0).
      cairo_translate(cr.get(), margin, margin);
      const RsvgRectangle vp = viewport();
      GError* error = nullptr;
      const bool ok = rsvg_handle_render_layer(handle.get(), cr.get(), fragment, &vp, &error);
      if (error != nullptr) g_error_free(error);
      if (!ok) return std::nullopt;
    }
    cairo_surface_flush(surface.get());
    const unsigned char* base = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // The minimums start past the surface and the maximums at -1, so the first painted pixel sets
    // all four.
    int min_x = w, min_y = h, max_x = -1, max_y = -1;
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        uint32_t word;
        std::memcpy(&word, row + x * 4, 4);
        // An ARGB32 pixel is one native-endian 32-bit word with alpha in the top byte, so copying
        // it into a uint32_t reads alpha whatever the byte order.
        if ((word >> 24) == 0) continue;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    }
    // A fully transparent surface means nothing was found.
    if (max_x < 0) return std::nullopt;
    // Pixels map back to canvas units. With scale 4 and margin 50, columns 200 to 239 give left 0
    // and right 10.
    return Rect{static_cast<float>(min_x / scale - margin), static_cast<float>(min_y / scale - margin),
                static_cast<float>((max_x + 1) / scale - margin), static_cast<float>((max_y + 1) / scale - margin)};
  }

  // Stroke and filter effects included; cached, since finding filter effects means drawing.
  std::optional<Rect> layer_box(std::size_t index) const {
    // The outer optional marks an entry as computed; an inner none means the node has no box.
    if (layer_boxes.size() != structure.elements.size()) layer_boxes.resize(structure.elements.size());
    if (layer_boxes[index]) return *layer_boxes[index];
    const std::string name = fragment(index);
    RsvgRectangle ink, logical;
    std::optional<Rect> box;
    // The ink box includes stroke.
    if (geometry(name.c_str(), &ink, &logical)) box = to_rect(ink);
    if (subtree_filtered(index)) {
      if (const std::optional<Rect> painted = painted_extent(name.c_str())) {
        // The painted search covers only the canvas and its margin; the result is the union of ink
        // box and painted extent, or the painted extent alone when there is no ink box.
        box = !box ? *painted
                   : Rect{std::min(box->left, painted->left), std::min(box->top, painted->top),
                          std::max(box->right, painted->right), std::max(box->bottom, painted->bottom)};
      }
    }
    // None is cached as well, so a node without a box is not measured again.
    layer_boxes[index] = box;
    return box;
  }

  // Whether drawing the node leaves any pixel that is not fully transparent: its box at up to
  // 4 pixels a unit, at most 256 pixels a side. Cached.
  bool paints(std::size_t index) const {
    if (paint_checks.size() != structure.elements.size()) paint_checks.resize(structure.elements.size());
    if (paint_checks[index]) return *paint_checks[index];
    bool result = false;
    if (const std::optional<Rect> box = layer_box(index)) {
      const double bw = static_cast<double>(box->right) - box->left;
      const double bh = static_cast<double>(box->bottom) - box->top;
      // The 1e-30 floor avoids dividing by zero for a zero-size box. A 500 x 20 box gives scale
      // min(4, 256 / 500) = 0.512 and a surface of 256 x ceil(10.24) = 11 pixels.
      const double scale = std::min(4.0, 256.0 / std::max({bw, bh, 1e-30}));
      if (!std::isfinite(bw) || !std::isfinite(bh) || !(scale > 0.0) || !std::isfinite(scale)) {
        result = true;  // too large to probe; the caller's own drawing decides
      } else {
        // 257 allows for ceil rounding just past 256.
        const int w = static_cast<int>(std::clamp(std::ceil(bw * scale), 1.0, 257.0));
        const int h = static_cast<int>(std::clamp(std::ceil(bh * scale), 1.0, 257.0));
        detail::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
        // If the surface cannot be made, result stays false.
        if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
          {
            detail::ContextPtr cr(cairo_create(surface.get()));
            cairo_matrix_t m;
            // Maps the box's corner onto pixel (0, 0).
            cairo_matrix_init(&m, scale, 0.0, 0.0, scale, -scale * box->left, -scale * box->top);
            // The return value is ignored; the pixels decide. draw_into may use a shifted document
            // here.
            draw_into(cr.get(), index, m);
          }
          cairo_surface_flush(surface.get());
          const unsigned char* base = cairo_image_surface_get_data(surface.get());
          const int stride = cairo_image_surface_get_stride(surface.get());
          // The scan stops at the first pixel with any alpha.
          for (int y = 0; y < h && !result; ++y) {
            const unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < w && !result; ++x) {
              uint32_t word;
              std::memcpy(&word, row + x * 4, 4);
              result = (word >> 24) != 0;
            }
          }
        }
      }
    }
    paint_checks[index] = result;
    return result;
  }

  // Mutable caches filled from const methods without locking, each indexed like structure.elements
  // and sized lazily on first use.
  mutable std::vector<std::optional<std::optional<Rect>>> layer_boxes;
  mutable std::vector<std::optional<bool>> paint_checks;
};

// Construction, moves and destruction are defined here, where Impl is complete, so
// unique_ptr<Impl> can destroy it.
Tree::Tree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

std::expected<Tree, std::string> Tree::parse(std::string_view text, const Options& options) {
  auto structure = detail::read_structure(text);
  // Structural errors are reported before the rasteriser sees the text.
  if (!structure) return std::unexpected(std::move(structure.error()));

  // The rasteriser resolves an id to the first element that carries it, metadata included; it
  // reads the drawing alone.
  const std::optional<std::string> drawing = detail::without_unrendered_ids(text, *structure);
  // When without_unrendered_ids returns none, the original text is read as it is.
  const std::string_view source = drawing ? std::string_view(*drawing) : text;
  GError* error = nullptr;
  HandlePtr handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(source.data()), source.size(), &error));
  // Handle creation failure returns the rasteriser's message, trimmed, or the fallback.
  if (!handle) return std::unexpected(take_error(error, "the SVG document could not be read"));
  // An error reported alongside a valid handle is discarded.
  if (error != nullptr) g_error_free(error);
  // 96 dpi fixes how absolute units such as mm convert to pixels.
  rsvg_handle_set_dpi(handle.get(), 96.0);

  Size size{};
  double w = 0.0, h = 0.0;
  // The size comes from the intrinsic size in pixels, else the view box, else 100 x 100.
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) {
    size = {static_cast<float>(w), static_cast<float>(h)};
  } else if (structure->view_box) {
    size = {structure->view_box->width, structure->view_box->height};
  } else {
    size = {100.0f, 100.0f};
  }
  // Rejects zero, negative, NaN and infinite sizes; the negated comparisons catch NaN.
  if (!(size.width > 0.0f) || !(size.height > 0.0f) || !std::isfinite(size.width) || !std::isfinite(size.height)) {
    return std::unexpected(std::string("the SVG document has an invalid size"));
  }

  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(handle);
  impl->structure = std::move(*structure);
  impl->size = size;
  impl->fonts = options.fonts;
  impl->drawing = std::string(source);
  // The number of bytes removed by stripping ids; the structure's offsets refer to the original
  // text.
  const std::size_t removed = text.size() - source.size();
  const detail::Structure& st = impl->structure;
  // The start is kept and the end moves back by the removed bytes, provided the range is at least
  // that long.
  if (st.root_content_end > st.root_content_start && st.root_content_end - st.root_content_start >= removed) {
    impl->content_start = st.root_content_start;
    impl->content_end = st.root_content_end - removed;
    // The moved range must start right after a '>' and end right before a "</"; otherwise it is
    // cleared, which disables shifted documents.
    if (impl->drawing.compare(impl->content_end, 2, "</") != 0 || impl->drawing[impl->content_start - 1] != '>') {
      impl->content_start = impl->content_end = 0;
    }
  }
  return Tree(std::move(impl));
}

Tree::Size Tree::size() const { return impl_->size; }

const std::shared_ptr<const FontDatabase>& Tree::fonts() const { return impl_->fonts; }

std::optional<Node> Tree::node_by_id(std::string_view id) const {
  // An empty id never matches.
  if (id.empty()) return std::nullopt;
  const auto& elements = impl_->structure.elements;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Only rendered elements that carry an id match, in document order.
    if (!elements[i].has_id || !elements[i].rendered || elements[i].id != id) continue;
    // If the rasteriser does not know the first match, the search ends with none instead of trying
    // later elements.
    if (!rsvg_handle_has_sub(impl_->handle.get(), impl_->fragment(i).c_str())) return std::nullopt;
    return Node(this, i);
  }
  return std::nullopt;
}

// The null fragment measures the whole document; the logical box leaves out stroke.
std::optional<Rect> Tree::bounding_box() const {
  RsvgRectangle ink, logical;
  if (!impl_->geometry(nullptr, &ink, &logical)) return std::nullopt;
  return to_rect(logical);
}

bool Tree::render(const Transform& transform, Pixmap& target) const {
  return impl_->draw(std::nullopt, transform, target);
}

bool Tree::render_node(const Node& node, const Transform& transform, Pixmap& target) const {
  // A node from another tree, or one that paints nothing, is refused before anything is drawn, so
  // `target` stays unchanged.
  if (node.tree_ != this || !impl_->paints(node.index_)) return false;
  return impl_->draw(node.index_, transform, target);
}

std::string_view Node::id() const { return tree_->impl_->structure.elements[index_].id; }

bool Node::is_group() const {
  const detail::ElementInfo& e = tree_->impl_->structure.elements[index_];
  return e.in_svg_namespace && e.local_name == "g";
}

Transform Node::transform() const { return tree_->impl_->structure.elements[index_].own; }

// Each step computes own x t, so the descendants' accumulated transform applies first. The loop
// ends at a negative parent index, and the view box mapping applies last. Example: a node with
// translate(5, 0) inside a group with scale(2) maps (1, 0) to (6, 0) and then to (12, 0).
Transform Node::abs_transform() const {
  const detail::Structure& s = tree_->impl_->structure;
  Transform t;
  for (int i = static_cast<int>(index_); i >= 0; i = s.elements[static_cast<std::size_t>(i)].parent) {
    t = s.elements[static_cast<std::size_t>(i)].own.pre_concat(t);
  }
  const Tree::Size size = tree_->impl_->size;
  return detail::view_box_transform(s, size.width, size.height).pre_concat(t);
}

std::optional<Rect> Node::abs_layer_bounding_box() const { return tree_->impl_->layer_box(index_); }

// The logical box, without stroke, unlike abs_layer_bounding_box.
std::optional<Rect> Node::abs_bounding_box() const {
  RsvgRectangle ink, logical;
  if (!tree_->impl_->geometry(tree_->impl_->fragment(index_).c_str(), &ink, &logical)) return std::nullopt;
  return to_rect(logical);
}

}  // namespace platform::svg
