#pragma once
// The SWF clock: an SWF movie played by the player engine on the GPU.

#include <filesystem>
#include <memory>
#include <span>

#include "view.hpp"

namespace tessavane_core {

class SwfRenderer : public ClockRenderer {
 public:
  static RendererResult from_file(std::shared_ptr<ViewHandle> view, const std::filesystem::path& path,
                                  const ClockSettings& settings);
  static RendererResult from_bytes(std::shared_ptr<ViewHandle> view, std::span<const uint8_t> bytes,
                                   const ClockSettings& settings);
};

}  // namespace tessavane_core
