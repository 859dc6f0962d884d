#pragma once
// Laid-out text: runs of one format each (family, size, colour), broken into
// rows at "\n" and, when a wrap width is given, at the last space before the
// width runs out (or before the glyph that overflows a row without spaces).
// Positions are in the draw list's units from the layout's top-left corner.
//
// Character indices count every glyph, plus one at the end of each row that
// ends with a newline (the "\n" itself is no glyph). squiggle_underline and
// the emoji painters walk rows and glyphs by that count.
//
// Emoji keep room in the text through two run kinds: EmojiBlank gives every
// character a blank box one em wide (ascender 0.8 em, descender 0.2 em),
// EmojiZero gives every character zero width; the caller paints the emoji
// pictures over the boxes. No font draws them.
//
// Thread: the GUI thread (it reads the toolkit's fonts).
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/fonts.h"

namespace tovra::app {

enum class RunKind : std::uint8_t { Plain, EmojiBlank, EmojiZero };

// Where a glyph sits in a row taller than itself: on the row's common
// baseline, with its box at the row's bottom, or with its box centred.
enum class VAlign : std::uint8_t { Baseline, Bottom, Centre };

struct TextFormat {
  TextStyle style = kBodyText;
  std::uint32_t colour = 0xeee6df;  // 0xRRGGBB
  RunKind kind = RunKind::Plain;
  VAlign align = VAlign::Baseline;
  // Filled behind the run's glyph boxes, grown by 1 point on every side.
  std::optional<std::uint32_t> background = std::nullopt;
  // 1-point lines under the glyphs and through their middle.
  std::optional<std::uint32_t> underline = std::nullopt, strikethrough = std::nullopt;
  // Glyphs leaning right (their quads sheared by 0.2).
  bool italics = false;
};

struct TextRun {
  std::string text;  // UTF-8
  TextFormat format;
};

struct LaidGlyph {
  char32_t ch;
  float x;        // left edge, from the row's left
  float y;        // baseline, from the row's top
  float advance;  // width
  float ascent, descent;  // above and below the baseline (descent positive)
  std::size_t run;        // index of the run it came from
};

struct TextRow {
  float x = 0, y = 0;  // top-left, from the layout's top-left
  float width = 0, height = 0;
  std::vector<LaidGlyph> glyphs;
  bool ends_with_newline = false;
};

struct GlyphRect {
  ImVec2 min, max;
};

class TextLayout {
 public:
  // Lays out `runs`; wrap_width <= 0 breaks rows only at "\n".
  static TextLayout make(std::vector<TextRun> runs, float wrap_width = 0);
  // One run of one format.
  static TextLayout plain(std::string text, TextFormat format, float wrap_width = 0);

  const std::vector<TextRow>& rows() const { return rows_; }
  const std::vector<TextRun>& runs() const { return runs_; }
  ImVec2 size() const { return size_; }
  // Characters in the index count (glyphs plus ending newlines).
  std::size_t char_count() const;
  // Rows that end with a newline.
  std::size_t newline_count() const;

  // The caret before character `index` (clamped to the end): x and the row's
  // top. The index just past a wrapped row's last glyph is the start of the
  // next row.
  ImVec2 position_of(std::size_t index) const;
  // The character index nearest to `pos`: the row under it (clamped to the
  // first and last rows), then the first glyph whose middle lies right of it.
  std::size_t index_at(ImVec2 pos) const;
  // The character whose glyph box holds `pos`; none between and beside
  // glyphs.
  std::optional<std::size_t> char_at(ImVec2 pos) const;
  // Every glyph's rectangle, from the layout's top-left, by character index
  // order (newlines have none).
  std::vector<GlyphRect> glyph_rects() const;

  // Paints plain runs at `origin` (backgrounds first, then glyphs and their
  // lines); emoji runs draw nothing.
  void paint(ImDrawList* list, ImVec2 origin) const;

 private:
  std::vector<TextRun> runs_;
  std::vector<TextRow> rows_;
  ImVec2 size_{0, 0};
};

}  // namespace tovra::app
