#pragma once
// The emoji picker: a search row with the skin-tone button, the optional
// row of tones, the sections (the server's custom emoji, "Frequently used",
// the nine groups; or one section of ranked results) drawn by the picker
// body, and a footer naming the emoji under the pointer. Choosing returns
// the emoji's text and remembers it among the recent emoji; a changed tone
// or recent list travels as one new Settings value.
//
// The caller keeps the EmojiPicker between frames and opens and closes the
// container the picker draws in.
//
// Thread: the GUI thread, under the frame's read lock; the settings change
// is performed after the lock is released.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_text.h"
#include "engine/state/shared_state.h"

namespace tovra::emoji_picker {

struct EmojiPicker {
  std::optional<std::size_t> jump;  // section the tabs asked the grid to show
  std::string search;
  bool focus_search = false;  // set by the caller on opening: the search takes focus once
  bool tone_row_open = false;
};

struct PickerSection {
  std::string title;
  std::vector<emoji::PickerEntry> entries;
  bool operator==(const PickerSection&) const = default;
};

// A reaction to add or take back.
struct ReactRequest {
  std::string server;
  std::string emoji;
  std::int64_t message = 0;
  bool add = true;
  bool operator==(const ReactRequest&) const = default;
};

// What a frame asks of the engine, performed after the read lock is let go.
struct Requests {
  std::optional<Settings> apply_settings;  // at most one, only when something changed
  std::optional<ReactRequest> react;
};

// The sections for a search text (trimmed of white space, then of ":",
// lower-cased) or, with an empty query, the browsing sections.
std::vector<PickerSection> sections(const emoji::EmojiIndex& ix, std::string_view search,
                                    std::span<const emoji::PickerEntry> custom, std::string_view server_name,
                                    const Settings& settings);
// The custom entries whose lower-cased label contains the query.
std::vector<emoji::PickerEntry> filter_custom(std::span<const emoji::PickerEntry> custom, std::string_view query);
// The server's custom emoji as picker entries, in stored order.
std::vector<emoji::PickerEntry> custom_entries(const state::ServerState* server);

// One frame of the picker; the chosen entry's text, if any (Enter in the
// search chooses the first result).
std::optional<std::string> show(EmojiPicker& picker, const state::SharedState& state, std::string_view server_key,
                                Requests& requests, const emoji::TextureLookup& lookup,
                                const emoji::EmojiIndex& ix = emoji::index());

// The rows (each reports what happened this frame). The search row: whether
// Enter was pressed in the field.
bool search_row(EmojiPicker& picker, std::uint8_t tone, const emoji::EmojiIndex& ix);
// The clicked tone, if any.
std::optional<std::uint8_t> tone_row(std::uint8_t tone, const emoji::EmojiIndex& ix);
void footer(const std::optional<emoji::PickerEntry>& hovered, const emoji::TextureLookup& lookup,
            const emoji::EmojiIndex& ix);

// The plain body: a column of tabs, one per section (empty query only), beside
// a 330-point scroll area 360 wide with each section's title and its entries
// nine to a row ("No emoji match that." for an empty one). The entry under
// the pointer goes to `hovered`, a clicked one's text to `chosen`.
void body(std::string_view query, const std::vector<PickerSection>& sections, const emoji::EmojiIndex& ix,
          const emoji::TextureLookup& lookup, std::optional<std::size_t>& jump,
          std::optional<emoji::PickerEntry>& hovered, std::optional<std::string>& chosen);

// The clapping hands in each tone, 0 (none) to 5.
std::string tone_sample(std::uint8_t tone);

}  // namespace tovra::emoji_picker
