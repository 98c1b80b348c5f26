#pragma once
// The message page: shown on the CPU when no GPU can be used.

#include <memory>
#include <span>
#include <string_view>

#include "view.hpp"

namespace tessavane_core {

struct MessagePage {
  std::string_view title;
  std::span<const std::string_view> lines;
};

extern const MessagePage NO_GPU_PAGE;


class MessageRenderer : public ClockRenderer {
 public:
  static std::expected<std::unique_ptr<MessageRenderer>, ClockError> create(std::shared_ptr<ViewHandle> view,
                                                                            const MessagePage& page);
};

}  // namespace tessavane_core
