#include "renderer/message.hpp"

namespace tessavane_core {
namespace {

constexpr std::string_view kNoGpuLines[] = {
    "No graphics card is available through Vulkan, Metal or Direct3D 12.",
    "This is usual in a virtual machine.",
};

}  // namespace

const MessagePage NO_GPU_PAGE{
    .title = "The screensaver cannot run on this computer",
    .lines = kNoGpuLines,
};

std::expected<std::unique_ptr<MessageRenderer>, ClockError> MessageRenderer::create(std::shared_ptr<ViewHandle>,
                                                                                   const MessagePage&) {
  return std::unexpected(ClockError::failed("Failed to create the drawing surface: no CPU presenter in this build"));
}

}  // namespace tessavane_core
