/*
 * Connects to the GPU and drives an SWF clock. connect_gpu picks an instance, surface and adapter
 * through init_gpu, first on the primary back ends and then on all of them, and requests a device.
 * start_up loads nothing itself: it takes a movie from open_file or open_bytes, hands the
 * connection to the SWF GPU back end and builds the player. render and resize then go through the
 * player's lock on each call, and render advances the player by the wall time between calls.
 */
#include "renderer/swf/renderer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/swf/gpu_backend.hpp"
#include "renderer/gpu.hpp"
#include "renderer/swf/player.hpp"

namespace tessavane_core {
namespace {

constexpr std::string_view kTarget = "tessavane_core::renderer::swf::renderer";

namespace gpu = platform::gpu;

// No power preference and no software fallback; the surface is filled in for each request.
const gpu::RequestAdapterOptions kAdapterOptions{
    .power_preference = gpu::PowerPreference::None,
    .force_fallback_adapter = false,
    .compatible_surface = nullptr,
};

}  // namespace

std::expected<GpuTarget, ClockError> init_gpu(std::shared_ptr<ViewHandle> view, gpu::Backends backends) {
  // Locals go in reverse order of creation on every early return.
  gpu::Instance instance = gpu::Instance::create({.backends = backends, .flags = {}});
  // probe_adapter runs before any surface is made, so a missing adapter fails without touching the
  // view.
  if (auto probe = probe_adapter(instance); !probe) return std::unexpected(std::move(probe.error()));

  auto surface = instance.create_surface_on(std::move(view));
  if (!surface) {
    return std::unexpected(ClockError::no_gpu(fmt::format("Failed to create surface: {}", surface.error().message)));
  }

  gpu::RequestAdapterOptions options = kAdapterOptions;
  // Points into the local surface; this stays valid because block_on waits for the request to
  // finish before the surface is moved.
  options.compatible_surface = &*surface;
  auto adapter = gpu::block_on(instance.request_adapter(options));
  if (!adapter) {
    return std::unexpected(ClockError::no_gpu(fmt::format("Failed to find adapter: {}", adapter.error().message)));
  }
  return GpuTarget{.instance = std::move(instance), .surface = std::move(*surface), .adapter = std::move(*adapter)};
}

std::expected<GpuConnection, ClockError> connect_gpu(std::shared_ptr<ViewHandle> view) {
  // The view is copied here, not moved, because the retry needs it too.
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

namespace {

// Turns the concrete SwfRenderer result into the ClockRenderer pointer that the generic factories
// return; errors pass through unchanged.
RendererResult erase(SwfRenderer::Result result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::unique_ptr<ClockRenderer>(std::move(*result));
}

}  // namespace

RendererResult SwfRenderer::from_file(std::shared_ptr<ViewHandle> view, const std::filesystem::path& path,
                                      const ClockSettings& settings) {
  return erase(open_file(std::move(view), path, settings));
}

RendererResult SwfRenderer::from_bytes(std::shared_ptr<ViewHandle> view, std::span<const uint8_t> bytes,
                                       const ClockSettings& settings) {
  return erase(open_bytes(std::move(view), bytes, settings));
}

SwfRenderer::Result SwfRenderer::open_file(std::shared_ptr<ViewHandle> view, const std::filesystem::path& path,
                                           const ClockSettings& settings) {
  PhaseTimer timer("Startup");
  auto movie = load_swf_file(path);
  if (!movie) return std::unexpected(std::move(movie.error()));
  return start_up(std::move(*movie), timer, std::move(view), settings);
}

SwfRenderer::Result SwfRenderer::open_bytes(std::shared_ptr<ViewHandle> view, std::span<const uint8_t> bytes,
                                            const ClockSettings& settings) {
  PhaseTimer timer("Startup");
  auto movie = load_embedded_swf(bytes);
  if (!movie) return std::unexpected(std::move(movie.error()));
  return start_up(std::move(*movie), timer, std::move(view), settings);
}

SwfRenderer::Result SwfRenderer::start_up(platform::swf::Movie movie, PhaseTimer timer,
                                          std::shared_ptr<ViewHandle> view, const ClockSettings& settings) {
  prepare_movie(movie, settings);
  timer.phase("swf parse");

  const PixelSize size = view->size();
  const double scale = view->scale();
  // A view reporting zero on a side is treated as one pixel, so the surface target and viewport
  // are never zero-sized.
  const uint32_t width = std::max<uint32_t>(size.width, 1);
  const uint32_t height = std::max<uint32_t>(size.height, 1);

  auto connected = connect_gpu(view);
  if (!connected) return std::unexpected(std::move(connected.error()));

  // The connection is taken apart by the back end; whatever it did not take (all of it on a
  // failure) is released when the lambda returns.
  auto backend = [&](GpuConnection connection)
      -> std::expected<std::unique_ptr<platform::swf::RenderBackend>, platform::swf::Error> {
    // The target is made while the connection's surface, adapter and device are still held;
    // make_descriptors then moves the adapter and device away, so these two steps cannot swap.
    auto target = platform::swf::make_surface_target(connection.surface, connection.adapter, connection.device,
                                                     width, height);
    if (!target) return std::unexpected(std::move(target.error()));
    auto descriptors = platform::swf::make_descriptors(std::move(connection.instance), std::move(connection.adapter),
                                                       std::move(connection.device), std::move(connection.queue));
    return platform::swf::make_gpu_backend(std::move(descriptors), std::move(*target));
  }(std::move(*connected));
  if (!backend) {
    return std::unexpected(
        ClockError::failed(fmt::format("Failed to create the SWF player's renderer: {}", backend.error().message)));
  }
  // The timer phases are recorded in order: parse, GPU set-up, then build; none is recorded on an
  // early return.
  timer.phase("gpu init");

  auto player = build_player(std::move(movie), std::move(*backend), settings,
                             PlayerViewport{.scale_factor = scale, .width = width, .height = height});
  timer.phase("player build");
  timer.total();
  return std::unique_ptr<SwfRenderer>(new SwfRenderer(std::move(player), time::now()));
}

void SwfRenderer::render(const ClockTime&) {
  const time::Instant now = time::now();
  // A clock that did not move forward counts as zero elapsed time, so the player is never advanced
  // backwards.
  const time::nanoseconds elapsed = now > last_render_ ? now - last_render_ : time::nanoseconds::zero();
  // Updated before locking, so the time of a frame skipped on a poisoned lock is never given to
  // the player.
  last_render_ = now;

  auto guard = player_->lock();
  if (!guard) {
    platform::log::debug(kTarget, "Player lock poisoned: {}", guard.error().message);
    return;
  }
  platform::swf::Player& player = **guard;
  // Nanoseconds become milliseconds; 16,666,667 ns advances the player by about 16.67 ms.
  player.advance(static_cast<double>(elapsed.count()) / 1'000'000.0);
  // The deadline is measured from this frame's start time.
  next_frame_ = now + player.time_til_next_frame();
  if (player.needs_render()) player.render();
}

void SwfRenderer::resize(uint32_t width, uint32_t height) {
  // A zero-sized resize is ignored, so the last usable viewport stays.
  if (width == 0 || height == 0) return;
  auto guard = player_->lock();
  if (!guard) return;
  // The current dimensions are read and only the width and height are replaced, so the scale
  // factor given at start-up is kept.
  platform::swf::ViewportDimensions viewport = (*guard)->viewport_dimensions();
  viewport.width = width;
  viewport.height = height;
  (*guard)->set_viewport_dimensions(viewport);
}

}  // namespace tessavane_core
