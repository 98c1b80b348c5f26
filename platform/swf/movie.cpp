/*
 * Loads an SWF movie from bytes. load_movie checks the 8-byte header, takes the body either as
 * stored or inflated with zlib, reads the stage rectangle, frame rate and frame count, and hands
 * the rest to parse_tags to fill the shared MovieData. Movie holds that data through a shared
 * pointer together with the URLs it came from, and its accessors read the header values from it.
 */
#include <algorithm>

#include <fmt/format.h>
#include <zlib.h>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/player.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf {
namespace detail {
namespace {

// Files beyond this size are refused before anything is allocated for them.
constexpr uint32_t kMaxFileLength = kMaxMovieLength;

// Inflates exactly `length` bytes or fails. The buffer doubles from 64 KiB but never grows past
// length + 1, and that one extra byte is how a stream longer than the header claims gets caught.
// For a length of 100000 the buffer is 65536 bytes, then 100001.
std::expected<std::vector<uint8_t>, Error> inflate_body(std::span<const uint8_t> compressed, size_t length) {
  // The output grows as the stream produces it, so a header that claims a huge length costs
  // nothing unless the stream really holds that much.
  std::vector<uint8_t> out;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::unexpected(Error{"The zlib decompressor could not be started"});
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  size_t produced = 0;
  while (true) {
    if (produced == out.size()) {
      size_t grown = std::min(length + 1, std::max<size_t>(out.size() * 2, 64 * 1024));
      if (grown == out.size()) break;
      out.resize(grown);
    }
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    status = inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
    if (status != Z_OK) break;
    if (produced > length) break;
    // When all input is consumed and the buffer still has room, the stream has nothing more to
    // give.
    if (stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  // The zlib message is copied before inflateEnd ends the stream.
  std::string message = stream.msg ? stream.msg : "error";
  inflateEnd(&stream);
  if (produced > length) {
    // Adding 8 reports the length of the whole file, header included, as the header states it.
    return std::unexpected(Error{fmt::format(
        "The compressed SWF body is longer than the header's file length of {} bytes", length + 8)});
  }
  // Z_OK and Z_BUF_ERROR here mean the input ran out without an error, so the length check alone
  // decides.
  if (status == Z_STREAM_END || status == Z_OK || status == Z_BUF_ERROR) {
    if (produced != length) {
      return std::unexpected(Error{fmt::format("The compressed SWF body ends early: {} of {} bytes", produced + 8,
                                               length + 8)});
    }
    out.resize(length);
    return out;
  }
  return std::unexpected(Error{fmt::format("The compressed SWF body is not a valid zlib stream ({})", message)});
}

}  // namespace

std::expected<std::shared_ptr<MovieData>, Error> load_movie(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8) {
    return std::unexpected(Error{fmt::format("The file is too short to be an SWF movie ({} bytes)", bytes.size())});
  }
  // Bytes 0–2 are the signature and byte 3 the version. Bytes 4–7 are the little-endian length of
  // the whole file, including these 8 bytes: 10 27 00 00 gives 10000, which means a body of 9992
  // bytes.
  std::string_view signature(reinterpret_cast<const char*>(bytes.data()), 3);
  if (signature == "ZWS") {
    return std::unexpected(Error{"LZMA-compressed SWF movies (signature ZWS) are not supported"});
  }
  if (signature != "FWS" && signature != "CWS") {
    return std::unexpected(Error{"Not an SWF movie: the signature is neither FWS nor CWS"});
  }
  auto data = std::make_shared<MovieData>();
  data->compressed = signature == "CWS";
  data->version = bytes[3];
  data->file_length = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                      static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  if (data->file_length < 8) {
    return std::unexpected(Error{fmt::format("The header's file length of {} bytes is too small", data->file_length)});
  }
  // Checked before any inflating or copying takes place.
  if (data->file_length > kMaxFileLength) {
    return std::unexpected(Error{fmt::format("The header's file length of {} bytes is beyond the limit of {} bytes",
                                             data->file_length, kMaxFileLength)});
  }
  size_t body_length = data->file_length - 8;
  if (data->compressed) {
    auto body = inflate_body(bytes.subspan(8), body_length);
    if (!body) return std::unexpected(std::move(body.error()));
    data->body = std::move(*body);
  } else {
    if (bytes.size() < data->file_length) {
      return std::unexpected(Error{fmt::format("The file ends early: {} of {} bytes", bytes.size(), data->file_length)});
    }
    // Bytes after the header's length are ignored, as players do.
    data->body.assign(bytes.begin() + 8, bytes.begin() + data->file_length);
  }

  data->loaded_bytes = data->body.size();
  Reader r(data->body);
  // The stage rectangle is bit-packed: a 5-bit field width, then four signed fields of that width
  // in the order x_min, x_max, y_min, y_max, padded to a byte.
  unsigned nbits = r.ub(5);
  int32_t x_min = r.sb(nbits), x_max = r.sb(nbits), y_min = r.sb(nbits), y_max = r.sb(nbits);
  r.align();
  data->stage = Rectangle{x_min, x_max, y_min, y_max};
  // The frame rate is 8.8 fixed point, so 0x1800 gives 24 frames a second through frame_rate().
  data->frame_rate_8_8 = r.u16();
  data->frame_count = r.u16();
  if (r.failed()) return std::unexpected(Error{"The SWF header ends early"});
  if (auto tags = parse_tags(*data, r); !tags) return std::unexpected(std::move(tags.error()));
  return data;
}

}  // namespace detail

// Starts with freshly made default data, so data_ points to data from construction on.
Movie::Movie() : data_(std::make_shared<detail::MovieData>()) {}

std::expected<Movie, Error> Movie::from_bytes(std::span<const uint8_t> bytes, std::string url,
                                              std::optional<std::string> loader_url) {
  auto data = detail::load_movie(bytes);
  if (!data) return std::unexpected(std::move(data.error()));
  Movie movie;
  movie.data_ = std::move(*data);
  movie.url_ = std::move(url);
  movie.loader_url_ = std::move(loader_url);
  return movie;
}

Rectangle Movie::stage() const { return data_->stage; }
uint16_t Movie::frame_rate_8_8() const { return data_->frame_rate_8_8; }
double Movie::frame_rate() const { return data_->frame_rate_8_8 / 256.0; }
uint8_t Movie::version() const { return data_->version; }
uint16_t Movie::frame_count() const { return data_->frame_count; }
// Returns the header's length of the whole uncompressed file, header included.
uint32_t Movie::uncompressed_length() const { return data_->file_length; }

}  // namespace platform::swf
