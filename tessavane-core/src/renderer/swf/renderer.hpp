#pragma once
// The SWF clock: an SWF movie played by the player engine on the GPU, and its connection to
// the GPU.

#include <filesystem>
#include <memory>
#include <span>

#include "platform/gpu/gpu.hpp"
#include "view.hpp"

namespace tessavane_core {

// One attempt on one back-end set: an instance, a surface on the view, an adapter for it.
struct GpuTarget {
  platform::gpu::Instance instance;
  platform::gpu::Surface surface;  // holds the view handle for its whole life
  platform::gpu::Adapter adapter;
};

// The SWF clock's connection. Members are released in reverse order: queue, device, adapter,
// surface, instance.
struct GpuConnection {
  platform::gpu::Instance instance;
  platform::gpu::Surface surface;
  platform::gpu::Adapter adapter;
  platform::gpu::Device device;
  platform::gpu::Queue queue;
};

// Every failure is of kind NoGpu.
std::expected<GpuTarget, ClockError> init_gpu(std::shared_ptr<ViewHandle> view, platform::gpu::Backends backends);

// The primary back ends first, then all; then the device with the adapter's own limits.
std::expected<GpuConnection, ClockError> connect_gpu(std::shared_ptr<ViewHandle> view);

class SwfRenderer : public ClockRenderer {
 public:
  static RendererResult from_file(std::shared_ptr<ViewHandle> view, const std::filesystem::path& path,
                                  const ClockSettings& settings);
  static RendererResult from_bytes(std::shared_ptr<ViewHandle> view, std::span<const uint8_t> bytes,
                                   const ClockSettings& settings);
};

}  // namespace tessavane_core
