#pragma once
// One row of the composer's suggestion box: a mention (no glyph) or an emoji
// (with the glyph it shows).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tovra::emoji {

// A custom emoji of the server, drawn from its own picture.
struct CustomGlyph {
  std::string name;
  std::string id;
  bool animated = false;
  bool operator==(const CustomGlyph&) const = default;
};
// A cell of the built-in emoji atlas.
struct AtlasGlyph {
  std::uint16_t cell = 0;
  bool operator==(const AtlasGlyph&) const = default;
};
using EmojiGlyph = std::variant<CustomGlyph, AtlasGlyph>;

}  // namespace tovra::emoji

namespace tovra::chat {

struct Suggestion {
  std::string insert;  // replaces the typed query when chosen
  std::string label;
  std::string detail;  // empty for emoji
  std::optional<std::string> user;  // whose avatar the row shows
  std::optional<emoji::EmojiGlyph> glyph;  // present on emoji, absent on mentions
  std::uint32_t colour = 0xeee6df;         // of the label, 0xRRGGBB
  bool operator==(const Suggestion&) const = default;
};

}  // namespace tovra::chat
