#pragma once
// The loading indicator of an SVG clock: two rings of the logo turning in opposite directions
// about a still central arc, shown on the clock's surface while the clock is prepared.

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/gpu/gpu.hpp"
#include "renderer/gpu.hpp"
#include "time_source.hpp"

namespace tessavane_core::renderer::svg {

// The embedded template with its two rotation placeholders.
std::string_view loading_template();

// The middle ring's angle in degrees at `elapsed` after the indicator was made: still for
// 300 ms, then one eased clockwise turn every 2.2 s.
float loading_angle(std::chrono::nanoseconds elapsed);

// The template with the middle ring at `angle` and the outer ring at -`angle`, one decimal each.
std::string loading_svg(float angle);

// Clip-space half sizes of a quad of aspect `pixmap_aspect` fitted into a surface of aspect
// `surface_aspect`, centred.
std::array<float, 2> fitted_half_size(float pixmap_aspect, float surface_aspect);

struct LoadingIndicatorDescriptor {
  uint32_t width = 0;  // the view's size when the clock started
  uint32_t height = 0;
  platform::gpu::Device device;
  platform::gpu::Queue queue;
  platform::gpu::Surface surface;
  std::shared_ptr<const ClockPipelines> pipelines;
};

class LoadingIndicator {
 public:
  explicit LoadingIndicator(LoadingIndicatorDescriptor descriptor);

  // Presents one frame when the last one is at least 16 ms old; skips silently when the surface
  // gives no texture.
  void draw();

  std::optional<time::Instant> last_frame() const { return last_frame_; }
  time::Instant started() const { return started_; }

 private:
  std::optional<time::Instant> last_frame_;
  uint32_t width_;
  uint32_t height_;
  platform::gpu::Device device_;
  platform::gpu::Queue queue_;
  platform::gpu::Surface surface_;
  std::shared_ptr<const ClockPipelines> pipelines_;
  time::Instant started_;
};

}  // namespace tessavane_core::renderer::svg
