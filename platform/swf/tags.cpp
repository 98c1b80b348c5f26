// The tag stream: tag headers, the dictionary and the control tags of each frame.

#include <fmt/format.h>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

enum Tag : uint16_t {
  kEnd = 0,
  kShowFrame = 1,
  kDefineShape = 2,
  kPlaceObject = 4,
  kRemoveObject = 5,
  kDefineBits = 6,
  kJpegTables = 8,
  kSetBackgroundColor = 9,
  kDefineText = 11,
  kDoAction = 12,
  kDefineShape2 = 22,
  kPlaceObject2 = 26,
  kRemoveObject2 = 28,
  kDefineShape3 = 32,
  kDefineText2 = 33,
  kDefineBitsJpeg2 = 21,
  kDefineBitsLossless = 20,
  kDefineBitsJpeg3 = 35,
  kDefineBitsLossless2 = 36,
  kDefineEditText = 37,
  kDefineSprite = 39,
  kFrameLabel = 43,
  kDefineFont2 = 48,
  kPlaceObject3 = 70,
  kDefineFont3 = 75,
  kDefineShape4 = 83,
  kDefineMorphShape = 46,
  kDefineMorphShape2 = 84,
  kDefineButton = 7,
  kDefineButton2 = 34,
  kDefineSound = 14,
  kDefineVideoStream = 60,
  kDoInitAction = 59,
  kDefineFont = 10,
  kDefineBitsJpeg4 = 90,
};

// A sprite inside a sprite inside ... is refused past this depth.
constexpr int kMaxSpriteNesting = 32;
constexpr size_t kMaxFrames = 16000;

std::string tag_name(uint16_t code) {
  switch (code) {
    case kDefineMorphShape: return "DefineMorphShape";
    case kDefineMorphShape2: return "DefineMorphShape2";
    case kDefineButton: return "DefineButton";
    case kDefineButton2: return "DefineButton2";
    case kDefineSound: return "DefineSound";
    case kDefineVideoStream: return "DefineVideoStream";
    case kDoInitAction: return "DoInitAction";
    case kDefineFont: return "DefineFont";
    case kDefineBits: return "DefineBits";
    case kDefineBitsJpeg4: return "DefineBitsJPEG4";
    default: return fmt::format("tag {}", code);
  }
}

struct TagStream {
  MovieData& movie;
  std::span<const uint8_t> jpeg_tables{};
  int nesting = 0;

  std::expected<void, Error> define(uint16_t id, Character character) {
    // A second definition of an id is ignored, as players do.
    movie.characters.try_emplace(id, std::move(character));
    return {};
  }

  template <class T>
  std::expected<void, Error> define_parsed(uint16_t id, std::expected<T, Error> parsed) {
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return define(id, std::move(*parsed));
  }

  // Reads tags until End or the end of the bytes into `timeline`; `in_sprite` limits the
  // tags to the control tags a sprite may hold.
  std::expected<void, Error> read(Reader& r, Timeline& timeline, bool in_sprite) {
    std::vector<ControlTag> frame;
    while (!r.at_end()) {
      uint16_t header = r.u16();
      uint32_t length = header & 0x3f;
      uint16_t code = header >> 6;
      if (length == 0x3f) length = r.u32();
      if (r.failed()) return std::unexpected(Error{"A tag header runs past the end of the file"});
      if (length > r.remaining()) {
        return std::unexpected(Error{fmt::format("Tag {} of {} bytes runs past the end of the file ({} bytes left)",
                                                 code, length, r.remaining())});
      }
      Reader body(r.take(length));
      if (code == kEnd) break;
      auto handled = tag(code, body, frame, timeline, in_sprite);
      if (!handled) return handled;
      if (body.failed()) {
        return std::unexpected(Error{fmt::format("Tag {} is truncated: its records run past its end", code)});
      }
    }
    if (!frame.empty() && timeline.frames.size() < kMaxFrames) timeline.frames.push_back(std::move(frame));
    return {};
  }

  std::expected<void, Error> tag(uint16_t code, Reader& body, std::vector<ControlTag>& frame, Timeline& timeline,
                                 bool in_sprite) {
    switch (code) {
      case kShowFrame:
        if (timeline.frames.size() >= kMaxFrames) {
          return std::unexpected(Error{fmt::format("More than {} frames in one timeline", kMaxFrames)});
        }
        timeline.frames.push_back(std::move(frame));
        frame.clear();
        return {};
      case kSetBackgroundColor:
        frame.emplace_back(std::in_place_type<SetBackground>, SetBackground{read_rgb(body)});
        return {};
      default:
        break;
    }
    (void)in_sprite;
    note_unsupported(code);
    return {};
  }

  void note_unsupported(uint16_t code) {
    std::string name = tag_name(code);
    for (const auto& seen : movie.unsupported_tags) {
      if (seen == name) return;
    }
    movie.unsupported_tags.push_back(std::move(name));
  }
};

}  // namespace

Rgba read_rgb(Reader& r) {
  Rgba c;
  c.r = r.u8();
  c.g = r.u8();
  c.b = r.u8();
  return c;
}

Rgba read_rgba(Reader& r) {
  Rgba c = read_rgb(r);
  c.a = r.u8();
  return c;
}

std::expected<void, Error> parse_tags(MovieData& movie, Reader& reader) {
  TagStream stream{.movie = movie};
  auto result = stream.read(reader, movie.timeline, false);
  if (!result) return result;
  movie.timeline.frame_count = movie.frame_count;
  return {};
}

}  // namespace platform::swf::detail
