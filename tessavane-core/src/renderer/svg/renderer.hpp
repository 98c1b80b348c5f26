#pragma once
// The SVG clock: start-up on the calling thread, preparation in the background.

#include <memory>

#include "view.hpp"

namespace tessavane_core {

class SvgRenderer {
 public:
  // Accepts SVG from a file or text; refuses other formats and SVG bytes.
  static std::expected<std::unique_ptr<PendingPreparation>, ClockError> start(const ContentSource& source,
                                                                               ContentFormat format,
                                                                               std::shared_ptr<ViewHandle> view,
                                                                               const ClockSettings& settings);
};

}  // namespace tessavane_core
