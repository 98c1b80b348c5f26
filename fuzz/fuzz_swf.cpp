// Loads arbitrary bytes as an SWF movie and, when they load, plays a few frames and draws them
// on the CPU.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/swf/cpu_backend.hpp"
#include "platform/swf/player.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto movie = platform::swf::Movie::from_bytes(std::span<const uint8_t>(data, size), "file:///fuzz.swf", std::nullopt);
  if (!movie) return 0;
  auto canvas = std::make_shared<platform::swf::CpuCanvas>();
  auto player = platform::swf::PlayerBuilder()
                    .with_movie(std::move(*movie))
                    .with_renderer(platform::swf::make_cpu_backend(canvas))
                    .with_autoplay(true)
                    .with_max_execution_duration(std::chrono::milliseconds(50))
                    .with_viewport_dimensions(64, 48, 1)
                    .build();
  auto guard = player->lock();
  if (!guard) return 0;
  for (int frame = 0; frame < 4; ++frame) {
    (*guard)->advance(40);
    if ((*guard)->needs_render()) (*guard)->render();
  }
  return 0;
}
