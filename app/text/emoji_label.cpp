/*
 * Shows emoji as pictures inside laid-out text and builds the clickable chip of a reaction.
 * rich_layout turns text into runs, lets the layout place them and hands back the emoji found with
 * their rectangles; rich_label paints the text first, then draws the pictures into those
 * rectangles, pairing the two lists by position. reaction_chip places one emoji and its count by
 * fixed offsets instead, and reaction_chip_width gives the same width without drawing.
 */
#include "app/text/emoji_label.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "proto/text.h"

namespace tovra::emoji {
using app::Family;
using app::fonts;

app::TextLayout rich_layout(std::string_view text, app::TextStyle style, std::uint32_t colour,
                            std::optional<float> wrap, std::vector<FoundEmoji>* found,
                            std::vector<app::GlyphRect>* squares) {
  const app::TextFormat plain{style, colour, app::RunKind::Plain, app::VAlign::Bottom};
  std::vector<FoundEmoji> all;
  std::vector<app::TextRun> runs = text_runs(text, plain, style.size, &all);
  // Starts are collected in the order of `all`, so that rectangle i belongs to emoji i when
  // rich_label draws them.
  std::vector<std::size_t> positions;
  for (const FoundEmoji& f : all) positions.push_back(f.start);
  app::TextLayout layout = app::TextLayout::make(std::move(runs), wrap ? *wrap : 0);
  if (squares) *squares = glyph_rects(layout.rows(), positions);
  if (found) *found = std::move(all);
  return layout;
}

app::ClickResponse rich_label(std::string_view text, app::TextStyle style, std::uint32_t colour,
                              std::optional<float> wrap, const TextureLookup& lookup) {
  std::vector<FoundEmoji> found;
  std::vector<app::GlyphRect> squares;
  const app::TextLayout layout = rich_layout(text, style, colour, wrap, &found, &squares);
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = layout.size();
  // Empty text would give an area without extent, so each side is at least 1.
  const ImVec2 end(at.x + std::max(size.x, 1.0f), at.y + std::max(size.y, 1.0f));
  // The id is hashed from the text itself, so equal labels in one ID scope need a pushed id to
  // tell them apart.
  const app::ClickResponse r = app::click_sense(ImGui::GetID(text.data(), text.data() + text.size()), at, end);
  layout.paint(l, at);
  for (std::size_t i = 0; i < squares.size(); ++i) {
    const app::GlyphRect& s = squares[i];
    if (s.max.x <= s.min.x) continue;
    draw_emoji(l, ImVec2(at.x + s.min.x, at.y + s.min.y), ImVec2(at.x + s.max.x, at.y + s.max.y), found[i].match.glyph,
               lookup);
  }
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Text, std::string(text), at, end, style.size, colour,
                           std::string(app::family_name(style.family))});
  return r;
}

namespace {
constexpr app::TextStyle kCountStyle{13, Family::Bold};
}

float reaction_chip_width(std::size_t count) {
  return 34 * fonts().scale() + app::measure_text(kCountStyle, std::to_string(count)).x + 9 * fonts().scale();
}

app::ClickResponse reaction_chip(std::string_view emoji, std::size_t count, bool mine, const TextureLookup& lookup) {
  const float k = fonts().scale();
  const std::string digits = std::to_string(count);
  const std::u32string chars = text::to_code_points(emoji);
  const std::optional<EmojiMatch> match = match_at(index(), chars, 0);
  const std::uint32_t count_colour = mine ? 0xffb347 : 0xa8998c;
  const ImVec2 count_size = app::measure_text(kCountStyle, digits);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Must stay equal to reaction_chip_width: at scale 1 with a count 8 wide, both give 34 + 8 + 9 =
  // 51.
  const ImVec2 max(min.x + 34 * k + count_size.x + 9 * k, min.y + kChipHeight * k);
  const app::ClickResponse r =
      app::click_sense(ImGui::GetID(fmt::format("chip\x1f{}", emoji).c_str()), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  const std::uint32_t fill = mine ? kChipMineFill : r.hovered ? kChipHoverFill : kChipFill;
  app::fill_rect(l, min, max, fill, 8 * k, mine ? "chip:mine" : "chip");
  if (mine || r.hovered)
    l->AddRect(ImVec2(min.x + 0.5f * k, min.y + 0.5f * k), ImVec2(max.x - 0.5f * k, max.y - 0.5f * k),
               app::rgb(mine ? kChipMineBorder : kChipHoverBorder), 8 * k, 0, 1 * k);
  const float cy = (min.y + max.y) / 2;
  // A 20-point square centred on the chip's height, from 8 to 28, which leaves 6 before the count
  // at 34.
  const ImVec2 sq_min(min.x + 8 * k, cy - 10 * k), sq_max(min.x + 28 * k, cy + 10 * k);
  if (match) {
    draw_emoji(l, sq_min, sq_max, match->glyph, lookup);
  } else {
    // Text with no emoji match at its start is drawn as written, centred on the same square so the
    // count stays in place.
    const app::TextStyle style{15, Family::Proportional};
    const ImVec2 t = app::measure_text(style, emoji);
    app::draw_text(l, ImVec2((sq_min.x + sq_max.x - t.x) / 2, cy - t.y / 2), style, 0xeee6df, emoji);
  }
  app::draw_text(l, ImVec2(min.x + 34 * k, cy - count_size.y / 2), kCountStyle, count_colour, digits);
  return r;
}

}  // namespace tovra::emoji
