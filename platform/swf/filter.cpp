// Filter lists of PlaceObject3 and DefineButton2 records.

#include <algorithm>
#include <cmath>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

// Filters past this many are still read, so the reader stays in step, but they are not kept.
constexpr size_t kMaxFilters = 32;

// Filter ids as they appear in the record; any other id ends the parse with an error.
enum FilterId : uint8_t {
  kDropShadow = 0,
  kBlur = 1,
  kGlow = 2,
  kBevel = 3,
  kGradientGlow = 4,
  kConvolution = 5,
  kColorMatrix = 6,
  kGradientBevel = 7,
};

// Blur sizes beyond this many pixels blur no further.
constexpr double kMaxBlur = 255;

// Blur sizes are held to 0 through kMaxBlur. Distances may be negative and are held to the same
// magnitude.
double blur(Reader& r) { return std::clamp(r.fixed16(), 0.0, kMaxBlur); }
double distance(Reader& r) { return std::clamp(r.fixed16(), -kMaxBlur, kMaxBlur); }

}  // namespace

std::expected<std::vector<Filter>, Error> parse_filters(Reader& r) {
  std::vector<Filter> filters;
  // The list starts with a count byte, and reading stops early once the reader fails.
  unsigned count = r.u8();
  for (unsigned i = 0; i < count && !r.failed(); ++i) {
    Filter f;
    uint8_t id = r.u8();
    switch (id) {
      case kDropShadow:
      case kGlow: {
        f.kind = id == kDropShadow ? Filter::Kind::DropShadow : Filter::Kind::Glow;
        f.color = read_rgba(r);
        f.blur_x = blur(r);
        f.blur_y = blur(r);
        if (id == kDropShadow) {
          f.angle = r.fixed16();
          f.distance = distance(r);
        }
        f.strength = std::clamp(r.fixed8(), 0.0, 255.0);
        uint8_t flags = r.u8();
        // Top bit inner, next bit knockout; a clear 0x20 bit hides the object, and the low five
        // bits give the passes.
        f.inner = flags & 0x80;
        f.knockout = flags & 0x40;
        f.hide_object = !(flags & 0x20);
        f.passes = static_cast<uint8_t>(flags & 0x1f);
        break;
      }
      case kBlur: {
        f.kind = Filter::Kind::Blur;
        f.blur_x = blur(r);
        f.blur_y = blur(r);
        // The blur's passes sit in the top five bits of its flags byte.
        f.passes = static_cast<uint8_t>(r.u8() >> 3);
        break;
      }
      case kBevel: {
        f.kind = Filter::Kind::Bevel;
        // The first colour is the highlight and the second the shadow, as players read them.
        f.highlight = read_rgba(r);
        f.color = read_rgba(r);
        f.blur_x = blur(r);
        f.blur_y = blur(r);
        f.angle = r.fixed16();
        f.distance = distance(r);
        f.strength = std::clamp(r.fixed8(), 0.0, 255.0);
        uint8_t flags = r.u8();
        f.inner = flags & 0x80;
        f.knockout = flags & 0x40;
        // The bevel's bit 0x10 puts it on top, and only its low four bits give the passes.
        f.on_top = flags & 0x10;
        f.passes = static_cast<uint8_t>(flags & 0x0f);
        break;
      }
      case kGradientGlow:
      case kGradientBevel: {  // read and left out
        unsigned colours = r.u8();
        // Skipping these records keeps the filters after them in step: 5 bytes for each colour
        // entry plus 19 fixed bytes.
        r.skip(colours * 5 + 19);
        continue;
      }
      case kConvolution: {  // read and left out
        unsigned x = r.u8(), y = r.u8();
        // A 3 x 3 matrix, for example, skips 8 + 36 + 4 + 1 = 49 bytes.
        r.skip(8 + x * y * 4 + 4 + 1);
        continue;
      }
      case kColorMatrix: {
        f.kind = Filter::Kind::ColorMatrix;
        // A factor that is not a number, or is infinite, counts as 0.
        for (float& v : f.matrix) {
          float read = r.f32();
          v = std::isfinite(read) ? read : 0.f;
        }
        break;
      }
      default:
        return std::unexpected(Error{"A filter list holds an unknown filter"});
    }
    // Every kept filter ends with 1 to 3 passes.
    f.passes = std::clamp<uint8_t>(f.passes, 1, 3);
    if (filters.size() < kMaxFilters) filters.push_back(f);
  }
  // A list that runs short fails as a whole, and the filters read before the end are not kept.
  if (r.failed()) return std::unexpected(Error{"A filter list runs past the end of its tag"});
  return filters;
}

// How far filters can reach past an object, summed over the list. Each filter adds half its larger
// blur times its passes, plus the distance for drop shadows and bevels, rounded up, plus one.
// Colour matrices add nothing. Example: blur 8 x 4 with 2 passes gives ceil(8) + 1 = 9.
double filter_reach(const std::vector<Filter>& filters) {
  double reach = 0;
  for (const Filter& f : filters) {
    if (f.kind == Filter::Kind::ColorMatrix) continue;  // changes colours where they are
    double spread = std::max(f.blur_x, f.blur_y) / 2 * f.passes;
    if (f.kind == Filter::Kind::DropShadow || f.kind == Filter::Kind::Bevel) spread += std::abs(f.distance);
    reach += std::ceil(spread) + 1;
  }
  return reach;
}

}  // namespace platform::swf::detail
