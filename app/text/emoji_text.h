#pragma once
// Emoji in text: finding built-in emoji and custom-emoji tokens, the blank
// room laid-out text keeps for them, where that room landed, and painting
// one emoji from the atlas or from a custom emoji's picture.
//
// Positions and counts are in characters (Unicode scalar values).
//
// Thread: the GUI thread; the atlas hand-over takes the holder's mutex.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/text/emoji_index.h"
#include "app/base/suggestion.h"
#include "app/text/text_layout.h"
#include "app/toolkit/platform.h"

namespace tovra::emoji {


// One emoji found in text: the characters it takes (at least 1) and what to
// paint.
struct EmojiMatch {
  std::size_t chars = 0;
  EmojiGlyph glyph;
  bool operator==(const EmojiMatch&) const = default;
};

struct FoundEmoji {
  std::size_t start = 0;  // character position
  EmojiMatch match;
  bool operator==(const FoundEmoji&) const = default;
};

// One emoji as the picker and the recent list offer it.
struct PickerEntry {
  std::string text;   // inserted or sent when chosen
  std::string label;  // shown for it
  EmojiGlyph glyph;
  bool operator==(const PickerEntry&) const = default;
};


// The emoji at character i: a custom token or a built-in emoji (see the
// .cpp for the rules), or none.
std::optional<EmojiMatch> match_at(const EmojiIndex& ix, std::u32string_view chars, std::size_t i);
// Every emoji, left to right, never overlapping.
std::vector<FoundEmoji> find_all(const EmojiIndex& ix, std::u32string_view chars);
// The cell when the whole text is exactly one built-in emoji.
std::optional<std::uint16_t> atlas_cell(const EmojiIndex& ix, std::string_view text);

// "<a:{name}:{id}>" when animated, else "<:{name}:{id}>".
std::string custom_token(std::string_view name, std::string_view id, bool animated);

// A remembered emoji text as a picker entry: a built-in emoji, or a custom
// token whose id is among `custom`; anything else none.
std::optional<PickerEntry> recent_entry(const EmojiIndex& ix, std::span<const PickerEntry> custom,
                                        std::string_view text);

// The formats of an emoji's first character (a blank one-em box) and of the
// rest (no width), at `size`.
std::pair<app::TextFormat, app::TextFormat> placeholder_formats(float size);

// `text` as layout runs: the text between emoji in `plain`, each emoji as
// the placeholders of `emoji_size` (drawn over later); the emoji found, in
// order, into `found` when given.
std::vector<app::TextRun> text_runs(std::string_view text, const app::TextFormat& plain, float emoji_size,
                                    std::vector<FoundEmoji>* found = nullptr);

// The square of each wanted character position in laid-out rows (from the
// layout's top-left), in the order given; a position not found gives an
// empty square. Squares are inset 4.5 % on each side.
std::vector<app::GlyphRect> glyph_rects(const std::vector<app::TextRow>& rows, std::span<const std::size_t> positions);

// A custom emoji's texture, or none while it has none.
using TextureLookup = std::function<std::optional<ImTextureID>(const std::string& id)>;

// Paints one emoji over the square. A built-in one waits for the atlas
// (prepare_atlas): until it is there nothing is painted and
// take_atlas_waiting() turns true.
void draw_emoji(ImDrawList* list, ImVec2 min, ImVec2 max, const EmojiGlyph& glyph, const TextureLookup& lookup,
                const EmojiIndex& ix = index());

// Deletes the atlas texture while its GL context is still current (the
// window's end); a later window decodes the atlas again.
void release_atlas_texture();

// Whether a built-in emoji was left blank for want of the atlas since the
// last call (the frame then asks for a repaint in 60 ms).
bool take_atlas_waiting();

// Once a frame before drawing: makes the decoded atlas a texture with
// `upload` (none: the window's OpenGL context) once it has arrived; while it
// cannot upload, the image waits for a later frame. Does nothing before the
// first built-in emoji was drawn (that starts the decode).
using app::AtlasUploader;
void prepare_atlas(const AtlasUploader& upload);

}  // namespace tovra::emoji
