#pragma once
// The SWF clock: an SWF movie played by the player engine on the GPU, and its connection to
// the GPU.

#include <filesystem>
#include <memory>
#include <span>

#include "platform/gpu/gpu.hpp"
#include "platform/swf/player.hpp"
#include "timer.hpp"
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

// The SWF clock: a movie that the player engine plays on the GPU. The movie reads the time of
// day itself; the renderer advances the player by the time between frames and draws when the
// player asks for it.
class SwfRenderer final : public ClockRenderer {
 public:
  using Result = std::expected<std::unique_ptr<SwfRenderer>, ClockError>;

  static RendererResult from_file(std::shared_ptr<ViewHandle> view, const std::filesystem::path& path,
                                  const ClockSettings& settings);
  static RendererResult from_bytes(std::shared_ptr<ViewHandle> view, std::span<const uint8_t> bytes,
                                   const ClockSettings& settings);
  // The same, typed, for callers that look at the renderer itself (tests, tools).
  static Result open_file(std::shared_ptr<ViewHandle> view, const std::filesystem::path& path,
                          const ClockSettings& settings);
  static Result open_bytes(std::shared_ptr<ViewHandle> view, std::span<const uint8_t> bytes,
                           const ClockSettings& settings);

  // The start-up after the movie is loaded: parameters, GPU, the engine's back end, the player.
  // The GPU layer's requests complete before it returns.
  static Result start_up(platform::swf::Movie movie, PhaseTimer timer, std::shared_ptr<ViewHandle> view,
                         const ClockSettings& settings);

  void render(const ClockTime& time) override;
  void resize(uint32_t width, uint32_t height) override;
  std::optional<time::Instant> next_frame_deadline() const override { return next_frame_; }

  const std::shared_ptr<platform::swf::LockedPlayer>& player() const { return player_; }

 private:
  SwfRenderer(std::shared_ptr<platform::swf::LockedPlayer> player, time::Instant started)
      : player_(std::move(player)), last_render_(started) {}

  std::optional<time::Instant> next_frame_;
  std::shared_ptr<platform::swf::LockedPlayer> player_;
  time::Instant last_render_;
};

}  // namespace tessavane_core
