// The tag stream: tag headers, the dictionary and the control tags of each frame.

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/swf/budget.hpp"
#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

constexpr std::string_view kTarget = "platform::swf::tags";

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
  kFileAttributes = 69,
  kDoAbcPlain = 72,
  kDoAbc = 82,
  kSymbolClass = 76,
  kDefineFontInfo = 13,
  kDefineFontInfo2 = 62,
  kDefineButtonCxform = 23,
  kDefineButtonSound = 17,
  kExportAssets = 56,
};

// A sprite inside a sprite inside ... is refused past this depth.
constexpr int kMaxSpriteNesting = 32;
// At this many frames a ShowFrame is refused, and a final frame left without a ShowFrame is
// dropped.
constexpr size_t kMaxFrames = 16000;

// What decoding a vector character (a shape, font or text) may take while it is decoded, and
// what it is counted as once it is, per byte of its tag: edges become points, contours and
// copies of them several times their size on file.
constexpr size_t kDecodingPerTagByte = 64;
// A 1000-byte shape needs 64000 bytes of room to decode and is then counted as sizeof(Character) +
// 16000.
constexpr size_t kDecodedPerTagByte = 16;
// A control tag is counted twice over, for the room its frame's list keeps to grow into.
constexpr size_t kControlTagCost = 2 * sizeof(ControlTag);

// Four codes get names; any other is reported by number, such as "tag 15".
std::string tag_name(uint16_t code) {
  switch (code) {
    case kDefineSound: return "DefineSound";
    case kDefineVideoStream: return "DefineVideoStream";
    case kDefineBits: return "DefineBits";
    case kDefineBitsJpeg4: return "DefineBitsJPEG4";
    default: return fmt::format("tag {}", code);
  }
}

// Walks a tag stream and fills `movie`. It shares the movie's byte count across nested sprites,
// the last JPEGTables body and the current sprite depth.
struct TagStream {
  MovieData& movie;
  // Empty until a JPEGTables tag is met; then passed to every later DefineBits-family decode.
  std::span<const uint8_t> jpeg_tables{};
  int nesting = 0;

  // Counts `bytes` of the decoded movie; a movie that needs more than its budget is refused,
  // naming what did not fit.
  template <class What>
  std::expected<void, Error> count(size_t bytes, What&& what) {
    if (room_for(bytes)) {
      // loaded_bytes grows only when the bytes fit.
      movie.loaded_bytes += bytes;
      return {};
    }
    return std::unexpected(Error{fmt::format("The movie is larger than its memory limit of {} MiB: no room for {}",
                                             kMovieMemoryBudget >> 20, what())});
  }
  // min keeps the subtraction from wrapping when loaded_bytes already exceeds the budget: room is
  // then 0, and only a count of 0 passes.
  bool room_for(size_t bytes) const { return bytes <= kMovieMemoryBudget - std::min(kMovieMemoryBudget, movie.loaded_bytes); }

  std::expected<void, Error> add_control(std::vector<ControlTag>& frame, ControlTag tag, size_t payload) {
    // A refused tag leaves the frame unchanged.
    auto counted = count(kControlTagCost + payload, [&] {
      return std::visit(
          [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, DoAction>) return "its DoAction tags";
            else if constexpr (std::is_same_v<T, PlaceObject>) return "its placements";
            else if constexpr (std::is_same_v<T, RemoveObject>) return "its removals";
            else return "its background colours";
          },
          tag);
    });
    if (!counted) return counted;
    frame.push_back(std::move(tag));
    return {};
  }

  // Counts a vector character of `length` tag bytes before it is decoded.
  std::expected<void, Error> count_vector(std::string_view kind, uint16_t id, size_t length) {
    auto what = [&] { return fmt::format("{} {} of {} bytes", kind, id, length); };
    // Decoding room is checked at 64 bytes per tag byte, but only when it is missing is that
    // amount passed to count, which then fails. Otherwise only the decoded size is charged.
    if (!room_for(length * kDecodingPerTagByte)) return count(length * kDecodingPerTagByte, what);
    return count(sizeof(Character) + length * kDecodedPerTagByte, what);
  }

  std::expected<void, Error> define(uint16_t id, Character character) {
    // A second definition of an id is ignored, as players do.
    movie.characters.try_emplace(id, std::move(character));
    return {};
  }

  // A bitmap whose data cannot be decoded is left out with a warning: what it fills draws
  // nothing, and the rest of the movie plays.
  std::optional<Bitmap> decoded_or_warn(uint16_t id, std::expected<Bitmap, Error> bitmap) {
    if (bitmap) return std::move(*bitmap);
    platform::log::warn(kTarget, "Bitmap {} is drawn as nothing: {}", id, bitmap.error().message);
    return std::nullopt;
  }

  template <class T>
  std::expected<void, Error> define_parsed(uint16_t id, std::expected<T, Error> parsed) {
    // A parse error is passed on unchanged and nothing is defined.
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return define(id, std::move(*parsed));
  }

  // Reads tags until End or the end of the bytes into `timeline`; `in_sprite` limits the
  // tags to the control tags a sprite may hold.
  std::expected<void, Error> read(Reader& r, Timeline& timeline, bool in_sprite) {
    // Collects control tags until ShowFrame moves them into the timeline.
    std::vector<ControlTag> frame;
    while (!r.at_end()) {
      uint16_t header = r.u16();
      // The low 6 bits hold the length and the high 10 bits the code. Header 0x0040 is code 1
      // (ShowFrame) with length 0, and a length of 0x3f means a 32-bit length follows.
      uint32_t length = header & 0x3f;
      uint16_t code = header >> 6;
      if (length == 0x3f) length = r.u32();
      if (r.failed()) return std::unexpected(Error{"A tag header runs past the end of the file"});
      // The length is checked before take, so the body reader covers exactly this tag.
      if (length > r.remaining()) {
        return std::unexpected(Error{fmt::format("Tag {} of {} bytes runs past the end of the file ({} bytes left)",
                                                 code, length, r.remaining())});
      }
      // A handler that over-reads fails inside its own body reader and cannot disturb the stream's
      // position.
      Reader body(r.take(length));
      // End stops the reading; in a sprite, nothing after it is read.
      if (code == kEnd) break;
      auto handled = tag(code, body, frame, timeline, in_sprite);
      if (!handled) return handled;
      // Handlers that return success after a truncated body, such as the bitmap cases, are refused
      // here.
      if (body.failed()) {
        return std::unexpected(Error{fmt::format("Tag {} is truncated: its records run past its end", code)});
      }
    }
    // Tags after the last ShowFrame still make a frame, if it fits under kMaxFrames and the
    // budget.
    if (!frame.empty() && timeline.frames.size() < kMaxFrames) {
      if (auto counted = count(2 * sizeof(frame), [] { return std::string("its frames"); }); !counted) return counted;
      timeline.frames.push_back(std::move(frame));
    }
    return {};
  }

  std::expected<void, Error> tag(uint16_t code, Reader& body, std::vector<ControlTag>& frame, Timeline& timeline,
                                 bool in_sprite) {
    // Control tags first, because both sprites and the root timeline may hold them.
    switch (code) {
      case kShowFrame:
        if (timeline.frames.size() >= kMaxFrames) {
          return std::unexpected(Error{fmt::format("More than {} frames in one timeline", kMaxFrames)});
        }
        if (auto counted = count(2 * sizeof(frame), [] { return std::string("its frames"); }); !counted) return counted;
        timeline.frames.push_back(std::move(frame));
        // The moved-from vector is cleared so that the next frame starts empty.
        frame.clear();
        return {};
      case kSetBackgroundColor:
        return add_control(frame, SetBackground{read_rgb(body)}, 0);
      case kPlaceObject:
      case kPlaceObject2:
      case kPlaceObject3: {
        int version = code == kPlaceObject ? 1 : code == kPlaceObject2 ? 2 : 3;
        auto place = parse_place_object(body, version, movie.version);
        if (!place) return std::unexpected(std::move(place.error()));
        // The payload counted is the name's bytes plus each clip action's size and action bytes.
        size_t payload = place->name ? place->name->size() : 0;
        for (const ClipAction& action : place->clip_actions) payload += sizeof(ClipAction) + action.actions.size();
        return add_control(frame, std::move(*place), payload);
      }
      case kRemoveObject:
        // RemoveObject carries a character id before the depth; the id is dropped.
        body.u16();
        return add_control(frame, RemoveObject{body.u16()}, 0);
      case kRemoveObject2:
        return add_control(frame, RemoveObject{body.u16()}, 0);
      case kDoAction: {
        auto bytes = body.rest();
        if (bytes.empty()) return {};  // nothing to run
        return add_control(frame, DoAction{std::vector<uint8_t>(bytes.begin(), bytes.end())}, bytes.size());
      }
      case kFrameLabel: {
        std::string label = body.cstring();
        body.skip(body.remaining());  // the optional named-anchor flag
        // The label names the frame being collected, which is the index frames.size().
        auto counted = count(2 * sizeof(timeline.labels[0]) + label.size(), [] { return std::string("its frame labels"); });
        if (!counted) return counted;
        timeline.labels.emplace_back(std::move(label), static_cast<uint16_t>(timeline.frames.size()));
        return {};
      }
      default:
        break;
    }
    // Every other tag in a sprite is only noted and skipped.
    if (in_sprite) {
      // Definitions inside a sprite are not allowed; players skip them.
      note_unsupported(code);
      return {};
    }
    switch (code) {
      case kDefineShape:
      case kDefineShape2:
      case kDefineShape3:
      case kDefineShape4: {
        int version = code == kDefineShape ? 1 : code == kDefineShape2 ? 2 : code == kDefineShape3 ? 3 : 4;
        uint16_t id = body.u16();
        // Counted before parsing, so a shape too large for the budget is never decoded.
        if (auto counted = count_vector("shape", id, body.remaining()); !counted) return counted;
        return define_parsed(id, parse_shape(body, version));
      }
      case kJpegTables:
        jpeg_tables = body.rest();
        return {};
      case kDoInitAction: {
        InitAction init;
        init.sprite = body.u16();
        auto bytes = body.rest();
        init.actions.assign(bytes.begin(), bytes.end());
        // Kept in the current frame with the id of the sprite it belongs to.
        frame.emplace_back(std::in_place_type<InitAction>, std::move(init));
        return {};
      }
      case kDefineBitsLossless:
      case kDefineBitsLossless2: {
        uint16_t id = body.u16();
        // The pixels are counted from the header before they are decoded.
        Reader peek(body.bytes().subspan(body.position()));
        peek.u8();
        size_t width = peek.u16(), height = peek.u16();
        // At 4 bytes per pixel, 1000 x 1000 pixels counts 4000000 bytes before any decoding.
        size_t pixels = width * height * 4;
        auto what = [&] { return fmt::format("bitmap {} of {} x {} pixels", id, width, height); };
        if (auto counted = count(sizeof(Character) + pixels, what); !counted) return counted;
        auto parsed = parse_bits_lossless(body, code == kDefineBitsLossless ? 1 : 2);
        // read() sees body.failed() and refuses the tag.
        if (body.failed()) return {};  // a truncated tag, which the tag stream refuses
        auto bitmap = decoded_or_warn(id, std::move(parsed));
        return bitmap ? define(id, std::move(*bitmap)) : std::expected<void, Error>{};
      }
      case kDefineBits:
      case kDefineBitsJpeg2:
      case kDefineBitsJpeg3: {
        uint16_t id = body.u16();
        int version = code == kDefineBits ? 1 : code == kDefineBitsJpeg2 ? 2 : 3;
        // A JPEG's size is known only after decoding, so it is counted afterwards.
        auto parsed = parse_bits_jpeg(body, version, jpeg_tables);
        if (body.failed()) return {};  // a truncated tag, which the tag stream refuses
        auto bitmap = decoded_or_warn(id, std::move(parsed));
        if (!bitmap) return {};
        // Widened to size_t before multiplying.
        size_t pixels = size_t{bitmap->width} * bitmap->height * 4;
        auto counted = count(sizeof(Character) + pixels, [&] {
          return fmt::format("bitmap {} of {} x {} pixels", id, bitmap->width, bitmap->height);
        });
        if (!counted) return counted;
        return define(id, std::move(*bitmap));
      }
      case kDefineFont2:
      case kDefineFont3: {
        uint16_t id = body.u16();
        if (auto counted = count_vector("font", id, body.remaining()); !counted) return counted;
        return define_parsed(id, parse_font(body, code == kDefineFont2 ? 2 : 3));
      }
      case kDefineFont: {
        uint16_t id = body.u16();
        return define_parsed(id, parse_font1(body));
      }
      case kDefineFontInfo:
      case kDefineFontInfo2: {
        uint16_t id = body.u16();
        auto it = movie.characters.find(id);
        // Only a font already defined under this id takes the information.
        Font* font = it == movie.characters.end() ? nullptr : std::get_if<Font>(&it->second);
        if (font == nullptr) return {};  // information about no font: nothing to add it to
        // The copy is changed, and the font is replaced only if parsing succeeds, so a failed tag
        // leaves the font as it was.
        Font updated = *font;
        auto info = parse_font_info(body, code == kDefineFontInfo ? 1 : 2, updated);
        if (!info) return info;
        *font = std::move(updated);
        return {};
      }
      case kDefineButton:
      case kDefineButton2: {
        uint16_t id = body.u16();
        return define_parsed(id, parse_button(body, code == kDefineButton ? 1 : 2));
      }
      case kDefineButtonCxform: {
        // One colour transform for every character of a DefineButton.
        uint16_t id = body.u16();
        ColorTransform cx = read_cxform(body, false);
        auto it = movie.characters.find(id);
        // An id that names no button is ignored.
        if (auto* button = it == movie.characters.end() ? nullptr : std::get_if<Button>(&it->second)) {
          for (ButtonRecord& record : button->records) record.color_transform = cx;
        }
        return {};
      }
      case kDefineButtonSound:
        return {};  // sounds are not played
      case kDefineMorphShape:
      case kDefineMorphShape2: {
        uint16_t id = body.u16();
        return define_parsed(id, parse_morph_shape(body, code == kDefineMorphShape ? 1 : 2));
      }
      case kDefineText:
      case kDefineText2: {
        uint16_t id = body.u16();
        if (auto counted = count_vector("text", id, body.remaining()); !counted) return counted;
        return define_parsed(id, parse_text(body, code == kDefineText ? 1 : 2));
      }
      case kDefineEditText: {
        uint16_t id = body.u16();
        if (auto counted = count_vector("text field", id, body.remaining()); !counted) return counted;
        return define_parsed(id, parse_edit_text(body));
      }
      case kExportAssets: {
        // A damaged list keeps the names read before the damage.
        Reader names(body.rest());
        uint16_t count = names.u16();
        for (uint16_t i = 0; i < count && !names.failed(); ++i) {
          uint16_t id = names.u16();
          std::string name = names.cstring();
          if (!names.failed()) movie.exports.try_emplace(std::move(name), id);  // the first export of a name holds
        }
        return {};
      }
      case kFileAttributes:
        // Bit 0x08 of the first byte is the ActionScript 3 flag.
        if (body.remaining() > 0) movie.actionscript3 = (body.u8() & 0x08) != 0;
        body.skip(body.remaining());
        return {};
      case kDoAbc:
      case kDoAbcPlain: {
        auto bytes = body.rest();
        // Kept undecoded with the frame it appeared in. with_header marks DoABC, whose flags and
        // name come before the bytecode.
        movie.abc_blocks.push_back(AbcBlock{.tag_body = std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                            .with_header = code == kDoAbc,
                                            .frame = static_cast<uint16_t>(timeline.frames.size())});
        return {};
      }
      case kSymbolClass: {
        // A damaged list keeps the links read before the damage; the timeline plays either way.
        Reader links(body.rest());
        uint16_t count = links.u16();
        for (uint16_t i = 0; i < count && !links.failed(); ++i) {
          uint16_t id = links.u16();
          std::string name = links.cstring();
          if (!links.failed()) movie.symbol_classes.push_back(SymbolClass{id, std::move(name)});
        }
        return {};
      }
      case kDefineSprite: {
        // A sprite holds a frame count and then its own tag stream, read recursively with only
        // control tags allowed.
        uint16_t id = body.u16();
        Sprite sprite;
        sprite.timeline.frame_count = body.u16();
        if (body.failed()) return std::unexpected(Error{"A sprite definition is truncated"});
        if (++nesting > kMaxSpriteNesting) return std::unexpected(Error{"Sprites are nested too deeply"});
        if (auto counted = count(sizeof(Character), [] { return std::string("its sprites"); }); !counted) {
          // The depth is restored on this failure path before returning.
          --nesting;
          return counted;
        }
        // The sprite's tags are read from its body up to its End.
        auto read_result = read(body, sprite.timeline, true);
        --nesting;
        if (!read_result) return read_result;
        return define(id, std::move(sprite));
      }
      default:
        note_unsupported(code);
        return {};
    }
  }

  // Each name is recorded once, found by a linear search.
  void note_unsupported(uint16_t code) {
    std::string name = tag_name(code);
    for (const auto& seen : movie.unsupported_tags) {
      if (seen == name) return;
    }
    movie.unsupported_tags.push_back(std::move(name));
  }
};

}  // namespace

// Reads three bytes in the order r, g, b.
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
  // The root timeline takes its frame count from movie.frame_count rather than from the frames
  // read.
  movie.timeline.frame_count = movie.frame_count;
  return {};
}

}  // namespace platform::swf::detail
