#include "platform/svg/tree.hpp"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/svg/cairo_bridge.hpp"
#include "platform/svg/structure.hpp"

namespace platform::svg {
namespace {

struct HandleDeleter {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, HandleDeleter>;

std::string take_error(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  return text;
}

std::optional<Rect> to_rect(const RsvgRectangle& r) {
  if (r.width == 0.0 && r.height == 0.0) return std::nullopt;
  return Rect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.width),
              static_cast<float>(r.y + r.height)};
}

}  // namespace

struct Tree::Impl {
  HandlePtr handle;
  detail::Structure structure;
  Size size{};
  std::shared_ptr<const FontDatabase> fonts;

  RsvgRectangle viewport() const { return RsvgRectangle{0.0, 0.0, size.width, size.height}; }

  // Ink (stroke included) and logical (without stroke) boxes of a node or of the document.
  bool geometry(const char* fragment, RsvgRectangle* ink, RsvgRectangle* logical) const {
    const RsvgRectangle vp = viewport();
    GError* error = nullptr;
    const bool ok = rsvg_handle_get_geometry_for_layer(handle.get(), fragment, &vp, ink, logical, &error);
    if (error != nullptr) g_error_free(error);
    return ok;
  }

  bool draw(const char* fragment, const Transform& transform, Pixmap& target) const {
    detail::SurfacePtr surface = detail::to_cairo(target);
    if (!surface) return false;
    bool ok = false;
    {
      detail::ContextPtr cr(cairo_create(surface.get()));
      const cairo_matrix_t m = detail::to_cairo_matrix(transform);
      cairo_set_matrix(cr.get(), &m);
      if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
      const RsvgRectangle vp = viewport();
      GError* error = nullptr;
      ok = fragment == nullptr ? rsvg_handle_render_document(handle.get(), cr.get(), &vp, &error)
                               : rsvg_handle_render_layer(handle.get(), cr.get(), fragment, &vp, &error);
      if (error != nullptr) g_error_free(error);
      ok = ok && cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
    }
    if (ok) detail::from_cairo(surface.get(), target);
    return ok;
  }

  std::string fragment(std::size_t index) const { return "#" + structure.elements[index].id; }

  bool subtree_filtered(std::size_t index) const {
    const auto& elements = structure.elements;
    for (std::size_t i = index; i < elements[index].subtree_end && i < elements.size(); ++i) {
      if (elements[i].filtered && elements[i].rendered) return true;
    }
    return false;
  }

  // Where a node actually paints, found by drawing it: filter effects reach beyond the
  // geometry that the rasteriser reports. The canvas and half its size around it are searched
  // at up to 4 pixels a unit, with at most 2048 pixels a side.
  std::optional<Rect> painted_extent(const char* fragment) const {
    const float margin = std::max(size.width, size.height) * 0.5f;
    const float span_w = size.width + 2.0f * margin;
    const float span_h = size.height + 2.0f * margin;
    const float scale = std::min(4.0f, 2048.0f / std::max(span_w, span_h));
    const int w = std::max(1, static_cast<int>(std::ceil(span_w * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(span_h * scale)));
    detail::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    {
      detail::ContextPtr cr(cairo_create(surface.get()));
      cairo_scale(cr.get(), scale, scale);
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
    int min_x = w, min_y = h, max_x = -1, max_y = -1;
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        uint32_t word;
        std::memcpy(&word, row + x * 4, 4);
        if ((word >> 24) == 0) continue;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    }
    if (max_x < 0) return std::nullopt;
    return Rect{static_cast<float>(min_x) / scale - margin, static_cast<float>(min_y) / scale - margin,
                static_cast<float>(max_x + 1) / scale - margin, static_cast<float>(max_y + 1) / scale - margin};
  }

  // Stroke and filter effects included; cached, since finding filter effects means drawing.
  std::optional<Rect> layer_box(std::size_t index) const {
    if (layer_boxes.size() != structure.elements.size()) layer_boxes.resize(structure.elements.size());
    if (layer_boxes[index]) return *layer_boxes[index];
    const std::string name = fragment(index);
    RsvgRectangle ink, logical;
    std::optional<Rect> box;
    if (geometry(name.c_str(), &ink, &logical)) box = to_rect(ink);
    if (subtree_filtered(index)) {
      if (const std::optional<Rect> painted = painted_extent(name.c_str())) {
        box = !box ? *painted
                   : Rect{std::min(box->left, painted->left), std::min(box->top, painted->top),
                          std::max(box->right, painted->right), std::max(box->bottom, painted->bottom)};
      }
    }
    layer_boxes[index] = box;
    return box;
  }

  mutable std::vector<std::optional<std::optional<Rect>>> layer_boxes;
};

Tree::Tree(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

std::expected<Tree, std::string> Tree::parse(std::string_view text, const Options& options) {
  auto structure = detail::read_structure(text);
  if (!structure) return std::unexpected(std::move(structure.error()));

  // The rasteriser resolves an id to the first element that carries it, metadata included; it
  // reads the drawing alone.
  const std::optional<std::string> drawing = detail::without_unrendered_ids(text, *structure);
  const std::string_view source = drawing ? std::string_view(*drawing) : text;
  GError* error = nullptr;
  HandlePtr handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(source.data()), source.size(), &error));
  if (!handle) return std::unexpected(take_error(error, "the SVG document could not be read"));
  if (error != nullptr) g_error_free(error);
  rsvg_handle_set_dpi(handle.get(), 96.0);

  Size size{};
  double w = 0.0, h = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &w, &h)) {
    size = {static_cast<float>(w), static_cast<float>(h)};
  } else if (structure->view_box) {
    size = {structure->view_box->width, structure->view_box->height};
  } else {
    size = {100.0f, 100.0f};
  }
  if (!(size.width > 0.0f) || !(size.height > 0.0f) || !std::isfinite(size.width) || !std::isfinite(size.height)) {
    return std::unexpected(std::string("the SVG document has an invalid size"));
  }

  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(handle);
  impl->structure = std::move(*structure);
  impl->size = size;
  impl->fonts = options.fonts;
  return Tree(std::move(impl));
}

Tree::Size Tree::size() const { return impl_->size; }

const std::shared_ptr<const FontDatabase>& Tree::fonts() const { return impl_->fonts; }

std::optional<Node> Tree::node_by_id(std::string_view id) const {
  if (id.empty()) return std::nullopt;
  const auto& elements = impl_->structure.elements;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i].has_id || !elements[i].rendered || elements[i].id != id) continue;
    if (!rsvg_handle_has_sub(impl_->handle.get(), impl_->fragment(i).c_str())) return std::nullopt;
    return Node(this, i);
  }
  return std::nullopt;
}

std::optional<Rect> Tree::bounding_box() const {
  RsvgRectangle ink, logical;
  if (!impl_->geometry(nullptr, &ink, &logical)) return std::nullopt;
  return to_rect(logical);
}

bool Tree::render(const Transform& transform, Pixmap& target) const { return impl_->draw(nullptr, transform, target); }

bool Tree::render_node(const Node& node, const Transform& transform, Pixmap& target) const {
  if (node.tree_ != this || !node.abs_layer_bounding_box()) return false;
  return impl_->draw(impl_->fragment(node.index_).c_str(), transform, target);
}

std::string_view Node::id() const { return tree_->impl_->structure.elements[index_].id; }

bool Node::is_group() const {
  const detail::ElementInfo& e = tree_->impl_->structure.elements[index_];
  return e.in_svg_namespace && e.local_name == "g";
}

Transform Node::transform() const { return tree_->impl_->structure.elements[index_].own; }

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

std::optional<Rect> Node::abs_bounding_box() const {
  RsvgRectangle ink, logical;
  if (!tree_->impl_->geometry(tree_->impl_->fragment(index_).c_str(), &ink, &logical)) return std::nullopt;
  return to_rect(logical);
}

}  // namespace platform::svg
