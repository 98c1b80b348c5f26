// DefineButton and DefineButton2: the characters of each state and the actions.

#include <fmt/format.h>

#include "platform/swf/movie_data.hpp"
#include "platform/swf/reader.hpp"

namespace platform::swf::detail {
namespace {

constexpr uint16_t kRelease = 0x0008;  // DefineButton's one action runs on release inside

// The button records up to the end flag.
std::expected<std::vector<ButtonRecord>, Error> read_records(Reader& r, int version) {
  std::vector<ButtonRecord> records;
  while (true) {
    // A zero flags byte ends the list. Otherwise the low four bits are the states the record shows
    // in, and in version 2 records 0x10 says a filter list follows and 0x20 a blend mode byte.
    uint8_t flags = r.u8();
    if (r.failed()) return std::unexpected(Error{"A button's records run past the end of its tag"});
    if (flags == 0) break;
    ButtonRecord record;
    record.states = flags & 0x0f;
    record.character = r.u16();
    record.depth = r.u16();
    record.matrix = read_matrix(r);
    if (version >= 2) {
      record.color_transform = read_cxform(r, true);
      if (flags & 0x10) {
        auto filters = parse_filters(r);
        if (!filters) return std::unexpected(filters.error());
        record.filters = std::move(*filters);
      }
      // The blend mode is read only to keep the reader in step; it is not stored.
      if (flags & 0x20) r.u8();  // blend mode
    }
    // Checked once after all of the record's fields, so a record cut short anywhere is refused
    // rather than stored with partly read fields.
    if (r.failed()) return std::unexpected(Error{"A button's records run past the end of its tag"});
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

std::expected<Button, Error> parse_button(Reader& r, int version) {
  Button button;
  uint16_t action_offset = 0;
  if (version >= 2) {
    button.track_as_menu = r.u8() & 0x01;
    action_offset = r.u16();
  }
  auto records = read_records(r, version);
  if (!records) return std::unexpected(records.error());
  button.records = std::move(*records);
  if (version == 1) {
    auto actions = r.rest();
    // DefineButton has a single action list with no size or conditions: the rest of the tag
    // becomes one release action, and an empty rest gives no actions.
    if (!actions.empty()) button.actions.push_back({kRelease, std::vector<uint8_t>(actions.begin(), actions.end())});
    return button;
  }
  // Only a zero offset is acted on, meaning no actions. Otherwise the condition records are read
  // from where the button records ended.
  if (action_offset == 0) return button;
  // Condition actions, each with the size of its record (0 on the last).
  while (!r.at_end()) {
    size_t start = r.position();
    uint16_t size = r.u16();
    uint16_t conditions = r.u16();
    if (r.failed()) return std::unexpected(Error{"A button's actions run past the end of its tag"});
    // The size counts its own four header bytes. For example, size 10 at start 100 ends at 110 and
    // leaves 6 bytes of code. Size 0 marks the last record, which runs to the end of the tag.
    size_t length = size == 0 ? r.remaining() : size;
    if (size != 0 && (size < 4 || start + size > r.bytes().size())) {
      return std::unexpected(Error{"A button's action record has an invalid size"});
    }
    auto code = r.take(size == 0 ? length : size - 4);
    button.actions.push_back({conditions, std::vector<uint8_t>(code.begin(), code.end())});
    // After the zero-sized record the tag is used up, and any further records are not looked for.
    if (size == 0) break;
  }
  return button;
}

}  // namespace platform::swf::detail
