#include "renderer/swf/renderer.hpp"

namespace tessavane_core {

// The SWF player engine is not part of this build yet: every SWF clock is refused.
RendererResult SwfRenderer::from_file(std::shared_ptr<ViewHandle>, const std::filesystem::path&,
                                      const ClockSettings&) {
  return std::unexpected(ClockError::failed("SWF playback is not available in this build"));
}

RendererResult SwfRenderer::from_bytes(std::shared_ptr<ViewHandle>, std::span<const uint8_t>, const ClockSettings&) {
  return std::unexpected(ClockError::failed("SWF playback is not available in this build"));
}

}  // namespace tessavane_core
