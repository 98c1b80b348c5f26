// PlaceObject 1-3.

#include <fmt/format.h>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

// A record with this event bit has one key-code byte before its actions, which the loop reads and
// drops.
constexpr uint32_t kKeyPress = 0x00020000;

std::expected<std::vector<ClipAction>, Error> read_clip_actions(Reader& r, uint8_t swf_version) {
  std::vector<ClipAction> actions;
  // SWF 5 and earlier store event flags in 16 bits, later versions in 32; every flags field, end
  // marker included, goes through this.
  auto flags = [&] { return swf_version <= 5 ? static_cast<uint32_t>(r.u16()) : r.u32(); };
  r.u16();  // reserved
  flags();  // all events
  while (true) {
    uint32_t events = flags();
    // Tested before the 0 check, so running out of bytes is an error rather than being taken for
    // the end marker.
    if (r.failed()) return std::unexpected(Error{"Clip actions run past the end of their tag"});
    if (events == 0) break;
    uint32_t size = r.u32();
    if (size > r.remaining()) return std::unexpected(Error{"A clip action record runs past the end of its tag"});
    // The key code counts in the record's size: with a size of 20, 1 byte is dropped and 19 are
    // kept as actions.
    if ((events & kKeyPress) && size > 0) {
      r.u8();
      --size;
    }
    auto code = r.take(size);
    actions.push_back(ClipAction{events, std::vector<uint8_t>(code.begin(), code.end())});
  }
  return actions;
}

}  // namespace

std::expected<PlaceObject, Error> parse_place_object(Reader& r, int version, uint8_t swf_version) {
  PlaceObject p;
  if (version == 1) {
    p.character = r.u16();
    p.depth = r.u16();
    p.matrix = read_matrix(r);
    // PlaceObject's colour transform is optional and is read only when bytes remain after the
    // matrix.
    if (!r.failed() && !r.at_end()) p.color_transform = read_cxform(r, false);
    if (r.failed()) return std::unexpected(Error{"PlaceObject runs past the end of its tag"});
    return p;
  }
  uint8_t flags = r.u8();
  uint8_t flags2 = version >= 3 ? r.u8() : 0;
  p.depth = r.u16();
  p.move = flags & 0x01;
  // A PlaceObject3 string, present with flags2 0x08 or with 0x10 and a character id, is read and
  // dropped so the later fields line up.
  if (version >= 3 && ((flags2 & 0x08) || ((flags2 & 0x10) && (flags & 0x02)))) (void)r.cstring();
  if (flags & 0x02) p.character = r.u16();
  if (flags & 0x04) p.matrix = read_matrix(r);
  if (flags & 0x08) p.color_transform = read_cxform(r, true);
  if (flags & 0x10) p.ratio = r.u16();
  if (flags & 0x20) p.name = r.cstring();
  if (flags & 0x40) p.clip_depth = r.u16();
  if (version >= 3) {
    if (flags2 & 0x01) {
      auto filters = parse_filters(r);
      if (!filters) return std::unexpected(Error{"PlaceObject3 has a malformed filter list"});
      p.filters = std::move(*filters);
    }
    if (flags2 & 0x02) r.u8();  // blend mode
    if (flags2 & 0x04) r.u8();  // cache as bitmap
    if (flags2 & 0x20) p.visible = r.u8() != 0;
    if (flags2 & 0x40) r.skip(4);  // opaque background colour
  }
  if (r.failed()) return std::unexpected(Error{"PlaceObject runs past the end of its tag"});
  // Clip actions come last and report their own errors.
  if (flags & 0x80) {
    auto actions = read_clip_actions(r, swf_version);
    if (!actions) return std::unexpected(actions.error());
    p.clip_actions = std::move(*actions);
  }
  return p;
}

}  // namespace platform::swf::detail
