#pragma once
// The GPU render back end: the stage is rasterised with cairo into an image kept between
// frames and uploaded into a texture of the same size. Only the area that changed since the
// last frame is rasterised again and uploaded. Where the surface takes copies in the stage's
// format, a frame copies into the surface texture only what changed since that texture was last
// presented; elsewhere one textured quad draws the whole stage.

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/gpu/gpu.hpp"
#include "platform/swf/player.hpp"

namespace platform::swf {

// The GPU objects the back end draws with, shared by whoever needs them.
struct Descriptors {
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
};

std::shared_ptr<Descriptors> make_descriptors(gpu::Instance instance, gpu::Adapter adapter, gpu::Device device,
                                              gpu::Queue queue);

// Where the back end draws: the view's surface with its pixel size and the format chosen from
// the surface's capabilities. The back end configures the surface itself and reconfigures it
// on every viewport change.
struct RenderTarget {
  gpu::Surface surface;
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  gpu::CompositeAlphaMode alpha_mode = gpu::CompositeAlphaMode::Auto;
  uint32_t width = 1;
  uint32_t height = 1;
  // Frames reach the surface by copies of the stage texture: the surface takes copies and its
  // format is the stage's. Off: a textured quad draws every frame.
  bool copy = false;
};

// Prefers the stage's own format (cairo's byte order, BGRA here) and asks for copies where the
// surface takes them. Fails when the surface offers no format the back end can draw into for
// this adapter.
std::expected<RenderTarget, Error> make_surface_target(const gpu::Surface& surface, const gpu::Adapter& adapter,
                                                       const gpu::Device& device, uint32_t width, uint32_t height);

// Refuses a target larger than the device's maximum 2D texture size on either side.
std::expected<std::unique_ptr<RenderBackend>, Error> make_gpu_backend(std::shared_ptr<Descriptors> descriptors,
                                                                      RenderTarget target);

}  // namespace platform::swf
