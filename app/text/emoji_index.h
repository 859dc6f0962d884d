#pragma once
// The built-in emoji set: the lookup tables built once from the embedded
// index text (emoji::index), and the atlas holder whose image the
// "tovra-emoji" thread decodes from the embedded PNG (emoji::atlas).
//
// Thread: the index is built under a one-time guard by its first caller and
// read without locks afterwards. The atlas holder's image slot is the only
// shared mutable piece: the decoder fills it once under its mutex and the
// GUI thread takes the image out under the same mutex; the texture handle
// is set once by the GUI thread.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/text/emoji_records.h"
#include "proto/result.h"

namespace tovra::emoji {

using Item = RawItem;
using Group = RawGroup;

struct EmojiIndex {
  std::vector<Group> groups;
  // Every atlas key to its cell, and each key with its "fe0f" parts removed
  // to the first cell that strips to it (an exact key keeps its own cell).
  std::unordered_map<std::string, std::uint16_t> by_key;
  std::unordered_set<std::string> text_default;
  std::unordered_set<char32_t> starters;  // first code point of every key
  // Shortcode to (group, item); the first item in index order keeps it.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> by_shortcode;
  std::uint32_t cell = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;

  const Item& item(std::pair<std::size_t, std::size_t> at) const { return groups[at.first].items[at.second]; }
};

// Builds the tables from index text; the reader's fault otherwise (also for
// zero columns or more cells than 16 bits number).
Result<EmojiIndex> load_index(std::string_view text);
// The built-in index, built on first use; a broken embedded index stops the
// program with "emoji index is valid: {fault}".
const EmojiIndex& index();
// The embedded index text and atlas PNG.
std::string_view index_text();
std::span<const std::uint8_t> atlas_png();

// A decoded picture: unmultiplied 8-bit RGBA rows.
struct ColourImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AtlasHolder {
  std::mutex mu;
  std::optional<ColourImage> image;  // guarded by mu; filled once by the decoder
  ImTextureID texture = nullptr;     // GUI thread only; set once
};

// The holder; the first call creates it and starts "tovra-emoji".
std::shared_ptr<AtlasHolder> atlas();
// The holder when atlas() made it, else null (no decode was started).
AtlasHolder* started_atlas();
// The decoder thread's body: decodes `png` into the slot; a failure leaves
// it empty without a word.
void decode_atlas(AtlasHolder& holder, std::span<const std::uint8_t> png);
// PNG bytes to RGBA; none when they do not decode.
std::optional<ColourImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace tovra::emoji
