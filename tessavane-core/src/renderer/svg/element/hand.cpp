#include "renderer/svg/element/hand.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "renderer/svg/renderer.hpp"

namespace tessavane_core::renderer::svg::element {

namespace gpu = platform::gpu;
namespace raster = tessavane_core::svg;

namespace {

// A convex outline cut by the letterbox has at most eight corners: six triangles.
constexpr uint32_t kMaxVertices = 18;
constexpr uint64_t kVertexBytes = 20;  // position x, y, z; texture coordinates u, v

// A corner of the drawn outline: clip-space position and the texture coordinates that the
// vertex shader turns about the pivot.
struct Corner {
  double x, y, u, v;
};

Corner mix(const Corner& a, const Corner& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t};
}

// The corners of an outline. Each cut keeps at most a corner and a crossing per edge, so four
// cuts of a quad stay within 64 corners.
struct Outline {
  std::array<Corner, 64> corners;
  std::size_t size = 0;
  void push_back(const Corner& c) { corners[size++] = c; }
};

// Keeps the part of a convex outline where `side` (a signed distance, >= 0 inside) holds.
template <typename Side>
Outline cut(const Outline& outline, Side side) {
  Outline kept;
  for (std::size_t i = 0; i < outline.size; ++i) {
    const Corner& a = outline.corners[i];
    const Corner& b = outline.corners[(i + 1) % outline.size];
    const double da = side(a), db = side(b);
    if (da >= 0.0) kept.push_back(a);
    if ((da > 0.0 && db < 0.0) || (da < 0.0 && db > 0.0)) kept.push_back(mix(a, b, da / (da - db)));
  }
  return kept;
}

using Vertices = std::array<float, kMaxVertices * 5>;

// The screen outline of the texture turned by `transform` (as the dynamic shader turns it, the
// pivot in the texture's coordinates), cut to the letterbox quad, as a list of triangles wound
// like the shared quad, written to `vertices`. Gives how many vertices: none when nothing is
// left or a number is not finite.
uint32_t turned_outline(const std::array<float, 20>& transform, const std::array<float, 4>& region,
                        const std::array<float, 2>& letterbox, Vertices& vertices) {
  const double m00 = transform[0], m01 = transform[1], m10 = transform[4], m11 = transform[5];
  const double px = transform[16], py = transform[17], aspect = transform[18];
  const double det = m00 * m11 - m01 * m10;
  const double hw = letterbox[0], hh = letterbox[1];
  for (double n : {det, px, py, aspect, 1.0 / det, 1.0 / aspect, hw, hh}) {
    if (!std::isfinite(n)) return 0;
  }
  // The shader samples pivot + A⁻¹·M·A·(t - pivot) at texture coordinates t, A scaling x by the
  // aspect; each texture corner k is therefore shown where t = pivot + A⁻¹·M⁻¹·A·(k - pivot).
  Outline quad;
  for (const auto& [kx, ky] : {std::pair{0.0, 1.0}, std::pair{1.0, 1.0}, std::pair{1.0, 0.0}, std::pair{0.0, 0.0}}) {
    const double dx = (kx - px) * aspect, dy = ky - py;
    const double rx = (m11 * dx - m01 * dy) / det;
    const double ry = (-m10 * dx + m00 * dy) / det;
    const double u = px + rx / aspect, v = py + ry;
    // Where t lies on the canvas's quad: t over the region, the region over the canvas.
    const double cu = region[0] + u * region[2], cv = region[1] + v * region[3];
    quad.push_back({-hw + 2.0 * hw * cu, hh - 2.0 * hh * cv, u, v});
  }
  const Outline left = cut(quad, [&](const Corner& c) { return c.x + hw; });
  const Outline right = cut(left, [&](const Corner& c) { return hw - c.x; });
  const Outline bottom = cut(right, [&](const Corner& c) { return c.y + hh; });
  const Outline outline = cut(bottom, [&](const Corner& c) { return hh - c.y; });
  uint32_t count = 0;
  if (outline.size < 3) return count;
  for (std::size_t i = 1; i + 1 < outline.size && count < kMaxVertices; ++i) {
    for (const Corner& c : {outline.corners[0], outline.corners[i], outline.corners[i + 1]}) {
      float* at = vertices.data() + std::size_t{count} * 5;
      at[0] = static_cast<float>(c.x);
      at[1] = static_cast<float>(c.y);
      at[2] = 0.0f;
      at[3] = static_cast<float>(c.u);
      at[4] = static_cast<float>(c.v);
      ++count;
    }
  }
  return count;
}

}  // namespace

std::array<float, 20> hand_transform(float degrees, std::optional<metadata::Point> center, float half_width,
                                     float half_height, float aspect) {
  float pivot_x = 0.5f, pivot_y = 0.5f;
  if (center) {
    // The full viewBox size; its origin is not subtracted.
    pivot_x = center->first / (half_width + half_width);
    pivot_y = center->second / (half_height + half_height);
  }
  const float t = degrees * -0.017453292f;
  const float s = std::sin(t);
  const float c = std::cos(t);
  return {c, -s, 0.0f, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f,
          pivot_x, pivot_y, aspect, 0.0f};
}

std::expected<std::unique_ptr<HandRenderer>, std::string> HandRenderer::create(metadata::ClockElement element) {
  const auto* rotate = std::get_if<metadata::transform::Rotate>(&element.transform);
  if (rotate == nullptr) {
    return std::unexpected(
        fmt::format("HandRenderer requires Rotate transform, got {}", metadata::debug_text(element.transform)));
  }
  metadata::ValueExpr angle = rotate->angle_expr;
  const std::optional<metadata::Point> center = rotate->center;
  return std::unique_ptr<HandRenderer>(new HandRenderer(std::move(element), std::move(angle), center));
}

HandRenderer::HandRenderer(metadata::ClockElement element, metadata::ValueExpr angle_expr,
                           std::optional<metadata::Point> center)
    : element_(std::move(element)), angle_expr_(std::move(angle_expr)), center_(center) {}

std::expected<void, std::string> HandRenderer::prepare(const PrepareContext& context) {
  // The group's region of the canvas, not the whole canvas: the rest would be transparent.
  auto region = raster::rasterize_element_region(context.tree, element_.id, context.canvas_size.width,
                                                 context.canvas_size.height);
  if (!region) return std::unexpected(std::move(region.error()));
  const raster::Pixmap& pixmap = region->pixmap;
  BoundTexture texture =
      create_bound_texture(context.device, context.queue, pixmap, fmt::format("{} Texture", element_.id));
  gpu::Buffer buffer = context.device.create_buffer({.label = fmt::format("{} Transform Buffer", element_.id),
                                                     .size = TRANSFORM_SIZE,
                                                     .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  gpu::BindGroup bind_group =
      context.device.create_bind_group({.label = fmt::format("{} Transform Bind Group", element_.id),
                                        .layout = context.pipelines->transform_layout,
                                        .entries = {{0, gpu::BufferBinding{.buffer = buffer}}}});
  gpu::Buffer vertices = context.device.create_buffer({.label = fmt::format("{} Vertices", element_.id),
                                                       .size = kMaxVertices * kVertexBytes,
                                                       .usage = gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  aspect_ = static_cast<float>(pixmap.width()) / static_cast<float>(pixmap.height());
  const auto canvas_w = static_cast<float>(region->canvas_width);
  const auto canvas_h = static_cast<float>(region->canvas_height);
  region_ = {static_cast<float>(region->x) / canvas_w, static_cast<float>(region->y) / canvas_h,
             static_cast<float>(pixmap.width()) / canvas_w, static_cast<float>(pixmap.height()) / canvas_h};
  letterbox_ = letterbox_half_size(context.fitted_size, context.canvas_size.width, context.canvas_size.height);
  texture_ = std::move(texture);
  transform_bind_group_ = std::move(bind_group);
  transform_buffer_ = std::move(buffer);
  vertex_buffer_ = std::move(vertices);
  vertex_count_ = 0;
  return {};
}

void HandRenderer::update(const gpu::Queue& queue, const ClockTime& time, float half_width, float half_height) {
  if (!transform_buffer_ || !vertex_buffer_) return;
  std::array<float, 20> data = hand_transform(angle_expr_.eval(time), center_, half_width, half_height, aspect_);
  // The pivot is given over the whole canvas; the texture holds the hand's region of it.
  data[16] = (data[16] - region_[0]) / region_[2];
  data[17] = (data[17] - region_[1]) / region_[3];
  std::array<uint8_t, sizeof(data)> bytes;
  std::memcpy(bytes.data(), data.data(), sizeof(data));
  queue.write_buffer(*transform_buffer_, 0, bytes);

  Vertices vertices;
  vertex_count_ = turned_outline(data, region_, letterbox_, vertices);
  if (vertex_count_ == 0) return;
  const std::size_t size = std::size_t{vertex_count_} * 5 * sizeof(float);
  queue.write_buffer(*vertex_buffer_, 0, {reinterpret_cast<const uint8_t*>(vertices.data()), size});
}

void HandRenderer::render(gpu::RenderPass& pass, const ClockTime&) {
  if (!texture_ || !transform_bind_group_ || !vertex_buffer_ || vertex_count_ == 0) return;
  pass.set_bind_group(0, texture_->bind_group);
  pass.set_bind_group(1, *transform_bind_group_);
  pass.set_vertex_buffer(0, *vertex_buffer_);
  pass.draw(vertex_count_, 1, 0, 0);
}

}  // namespace tessavane_core::renderer::svg::element
