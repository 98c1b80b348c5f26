#pragma once
// Glyph digits: ten glyph groups of one prefix, each drawn at its own pixel size about a marker,
// with an optional cross-fade between the old and the new digit.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "renderer/svg/element/element.hpp"

namespace tessavane_core::renderer::svg::element {

struct GlyphSet;

// The glyph sets of one preparation pass by prefix, behind a lock. Made empty for each pass and
// dropped when it ends; the sets live on in the renderers that took them.
class GlyphSetCache {
 public:
  GlyphSetCache() = default;
  GlyphSetCache(const GlyphSetCache&) = delete;
  GlyphSetCache& operator=(const GlyphSetCache&) = delete;

 private:
  friend class GlyphRenderer;
  std::mutex mutex_;
  bool poisoned_ = false;  // a holder failed while holding the lock
  std::map<std::string, std::shared_ptr<const GlyphSet>, std::less<>> sets_;
};

}  // namespace tessavane_core::renderer::svg::element
