#include "renderer/swf/renderer.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "renderer/gpu.hpp"

namespace tessavane_core {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::swf::renderer";

namespace gpu = platform::gpu;

const gpu::RequestAdapterOptions kAdapterOptions{
    .power_preference = gpu::PowerPreference::None,
    .force_fallback_adapter = false,
    .compatible_surface = nullptr,
};

}  // namespace

std::expected<GpuTarget, ClockError> init_gpu(std::shared_ptr<ViewHandle> view, gpu::Backends backends) {
  // Locals go in reverse order of creation on every early return.
  gpu::Instance instance = gpu::Instance::create({.backends = backends, .flags = {}});
  if (auto probe = probe_adapter(instance); !probe) return std::unexpected(std::move(probe.error()));

  auto surface = instance.create_surface_on(std::move(view));
  if (!surface) {
    return std::unexpected(ClockError::no_gpu(fmt::format("Failed to create surface: {}", surface.error().message)));
  }

  gpu::RequestAdapterOptions options = kAdapterOptions;
  options.compatible_surface = &*surface;
  auto adapter = gpu::block_on(instance.request_adapter(options));
  if (!adapter) {
    return std::unexpected(ClockError::no_gpu(fmt::format("Failed to find adapter: {}", adapter.error().message)));
  }
  return GpuTarget{.instance = std::move(instance), .surface = std::move(*surface), .adapter = std::move(*adapter)};
}

std::expected<GpuConnection, ClockError> connect_gpu(std::shared_ptr<ViewHandle> view) {
  auto target = init_gpu(view, PRIMARY_BACKENDS);
  if (!target) {
    if (platform::log::enabled(platform::log::Level::Info)) {
      platform::log::info(kTarget, "No adapter on the primary backends ({}), trying all", target.error().message);
    }
    target = init_gpu(std::move(view), ALL_BACKENDS);
    if (!target) return std::unexpected(std::move(target.error()));
  }

  auto device = gpu::block_on(target->adapter.request_device({
      .label = {},
      .required_limits = target->adapter.limits(),
      .memory_hints = gpu::MemoryHints::Performance,
  }));
  if (!device) {
    // `target` releases its adapter, surface and instance in that order.
    return std::unexpected(ClockError::failed(fmt::format("Failed to create device: {}", device.error().message)));
  }
  return GpuConnection{.instance = std::move(target->instance),
                       .surface = std::move(target->surface),
                       .adapter = std::move(target->adapter),
                       .device = std::move(device->first),
                       .queue = std::move(device->second)};
}

// The SWF player engine is not part of this build yet: every SWF clock is refused.
RendererResult SwfRenderer::from_file(std::shared_ptr<ViewHandle>, const std::filesystem::path&,
                                      const ClockSettings&) {
  return std::unexpected(ClockError::failed("SWF playback is not available in this build"));
}

RendererResult SwfRenderer::from_bytes(std::shared_ptr<ViewHandle>, std::span<const uint8_t>, const ClockSettings&) {
  return std::unexpected(ClockError::failed("SWF playback is not available in this build"));
}

}  // namespace tessavane_core
