#include "platform/swf/gpu_backend.hpp"

#include <fmt/format.h>

namespace platform::swf {

std::shared_ptr<Descriptors> make_descriptors(gpu::Instance instance, gpu::Adapter adapter, gpu::Device device,
                                              gpu::Queue queue) {
  return std::make_shared<Descriptors>(Descriptors{.instance = std::move(instance),
                                                   .adapter = std::move(adapter),
                                                   .device = std::move(device),
                                                   .queue = std::move(queue)});
}

std::expected<RenderTarget, Error> make_surface_target(const gpu::Surface& surface, const gpu::Adapter& adapter,
                                                       const gpu::Device&, uint32_t width, uint32_t height) {
  auto caps = surface.get_capabilities(adapter);
  if (caps.formats.empty()) return std::unexpected(Error{"The surface offers no texture format for this adapter"});
  return RenderTarget{.surface = surface, .format = caps.formats.front(), .width = width, .height = height};
}

std::expected<std::unique_ptr<RenderBackend>, Error> make_gpu_backend(std::shared_ptr<Descriptors> descriptors,
                                                                      RenderTarget target) {
  uint32_t limit = descriptors->device.limits().max_texture_dimension_2d;
  if (target.width > limit || target.height > limit) {
    return std::unexpected(Error{fmt::format(
        "Render target texture cannot be larger than {}px on either dimension (requested {} x {})", limit,
        target.width, target.height)});
  }
  return std::make_unique<NullRenderer>();
}

}  // namespace platform::swf
