#include "renderer/svg/renderer.hpp"

namespace tessavane_core {

std::expected<std::unique_ptr<PendingPreparation>, ClockError> SvgRenderer::start(const ContentSource& source,
                                                                                  ContentFormat format,
                                                                                  std::shared_ptr<ViewHandle>,
                                                                                  const ClockSettings&) {
  switch (format) {
    case ContentFormat::Lottie: return std::unexpected(ClockError::failed("Lottie format not yet implemented"));
    case ContentFormat::Native:
      return std::unexpected(ClockError::failed("A native face is created before this point"));
    case ContentFormat::Svg:
    case ContentFormat::Swf: break;
  }
  if (std::holds_alternative<source::Bytes>(source)) {
    return std::unexpected(ClockError::failed("SVG content cannot be loaded from raw bytes"));
  }
  // The SVG clock's start-up is not part of this build yet.
  return std::unexpected(ClockError::failed("SVG clocks are not available in this build"));
}

}  // namespace tessavane_core
