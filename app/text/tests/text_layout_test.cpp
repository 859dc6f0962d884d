// Laid-out text: wrapping, rows at newlines, index and position both ways,
// emoji placeholders, and the wavy underline that walks the same rows.
#include "app/text/text_layout.h"

#include <gtest/gtest.h>

#include "app/toolkit/icons.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using app::RunKind;
using app::TextFormat;
using app::TextLayout;

float width_of(const std::string& s) { return TextLayout::plain(s, TextFormat{}).size().x; }

class TextLayoutTest : public Headless {};

TEST_F(TextLayoutTest, Wrapping) {
  struct Case {
    std::string text;
    std::string fits;  // what one row may hold
    std::vector<std::size_t> row_glyphs;
  } cases[] = {
      {"aaa bbb ccc", "aaa bbb", {8, 3}},      // breaks after the space; the space stays on the row
      {"aaa bbb ccc", "aaa bbb ccc", {11}},    // fits exactly
      {"abcdefghij", "abcd", {4, 4, 2}},       // no space: breaks before the glyph that overflows
      {"aaa\nbbb ccc", "bbbb", {3, 4, 3}},     // newline first, then wrapping
      {"", "a", {0}},
  };
  for (const auto& c : cases) {
    TextLayout t = TextLayout::plain(c.text, TextFormat{}, width_of(c.fits) + 0.01f);
    ASSERT_EQ(t.rows().size(), c.row_glyphs.size()) << c.text;
    for (std::size_t i = 0; i < c.row_glyphs.size(); ++i) {
      EXPECT_EQ(t.rows()[i].glyphs.size(), c.row_glyphs[i]) << c.text << " row " << i;
      if (!t.rows()[i].glyphs.empty()) {
        EXPECT_EQ(t.rows()[i].glyphs.front().x, 0) << c.text;
      }
      if (i > 0) {
        EXPECT_GT(t.rows()[i].y, t.rows()[i - 1].y);
      }
    }
  }
  // Without a width only newlines break rows.
  EXPECT_EQ(TextLayout::plain("aaa bbb ccc", TextFormat{}).rows().size(), 1u);
}

TEST_F(TextLayoutTest, NewlinesCountAsCharacters) {
  struct Case {
    std::string text;
    std::size_t rows, newlines, chars;
  } cases[] = {
      {"a", 1, 0, 1},          {"a\n", 2, 1, 2},     {"a\n\nb\n", 4, 3, 5},
      {"\n", 2, 1, 1},         {"héllo\nwörld", 2, 1, 11},
  };
  for (const auto& c : cases) {
    TextLayout t = TextLayout::plain(c.text, TextFormat{});
    EXPECT_EQ(t.rows().size(), c.rows) << c.text;
    EXPECT_EQ(t.newline_count(), c.newlines) << c.text;
    EXPECT_EQ(t.char_count(), c.chars) << c.text;
  }
  // An empty row after a newline still has a height.
  TextLayout t = TextLayout::plain("a\n", TextFormat{});
  EXPECT_GT(t.rows()[1].height, 0);
  EXPECT_EQ(t.size().y, t.rows()[0].height + t.rows()[1].height);
}

TEST_F(TextLayoutTest, IndexAndPositionBothWays) {
  TextLayout t = TextLayout::plain("ab\ncd", TextFormat{});
  const float ab = width_of("ab"), a = width_of("a"), row1 = t.rows()[1].y;
  struct Case {
    std::size_t index;
    ImVec2 pos;
  } cases[] = {{0, {0, 0}}, {1, {a, 0}}, {2, {ab, 0}}, {3, {0, row1}}, {5, {width_of("cd"), row1}}, {99, {width_of("cd"), row1}}};
  for (const auto& c : cases) {
    const ImVec2 p = t.position_of(c.index);
    EXPECT_NEAR(p.x, c.pos.x, 1e-3) << c.index;
    EXPECT_NEAR(p.y, c.pos.y, 1e-3) << c.index;
    if (c.index <= t.char_count()) {
      EXPECT_EQ(t.index_at(ImVec2(p.x + 0.1f, p.y + 1)), c.index);
    }
  }
  // Far left, far right, above and below clamp to rows and their ends.
  EXPECT_EQ(t.index_at(ImVec2(-50, -50)), 0u);
  EXPECT_EQ(t.index_at(ImVec2(500, 1)), 2u);
  EXPECT_EQ(t.index_at(ImVec2(500, 500)), 5u);
  // The index just past a wrapped row is the next row's start.
  TextLayout w = TextLayout::plain("aaa bbb ccc", TextFormat{}, width_of("aaa bbb") + 0.01f);
  EXPECT_EQ(w.position_of(8).x, 0);
  EXPECT_EQ(w.position_of(8).y, w.rows()[1].y);
  EXPECT_EQ(w.glyph_rects().size(), 11u);
}

TEST_F(TextLayoutTest, EmojiPlaceholdersTakeOneEmEach) {
  const float em = 19.9375f;
  const app::TextStyle style{em, app::Family::Proportional};
  for (std::size_t n : {1u, 3u}) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "\xf0\x9f\x98\x80";  // 😀
    TextLayout blank = TextLayout::plain(text, TextFormat{style, 0, RunKind::EmojiBlank});
    EXPECT_NEAR(blank.size().x, static_cast<float>(n) * em, 1e-3);
    EXPECT_NEAR(blank.rows()[0].glyphs[0].ascent, 0.8f * em, 1e-3);
    TextLayout zero = TextLayout::plain(text, TextFormat{style, 0, RunKind::EmojiZero});
    EXPECT_EQ(zero.size().x, 0);
  }
  // A family emoji: first character blank, the rest zero; one em in a plain sentence.
  std::vector<app::TextRun> runs = {
      {"hi ", TextFormat{}},
      {"\xf0\x9f\x91\xa8", TextFormat{style, 0, RunKind::EmojiBlank}},
      {"\xe2\x80\x8d\xf0\x9f\x91\xa9", TextFormat{style, 0, RunKind::EmojiZero}},
      {"!", TextFormat{}},
  };
  TextLayout mixed = TextLayout::make(runs);
  EXPECT_NEAR(mixed.size().x, width_of("hi !") + em, 1e-3);
  EXPECT_EQ(mixed.char_count(), 7u);
}

class Squiggle : public Headless {
 protected:
  Vertices underline(const TextLayout& t, std::vector<std::pair<std::size_t, std::size_t>> ranges) {
    ImDrawList* l = begin();
    const int first = l->VtxBuffer.Size;
    icons::squiggle_underline(l, t, ranges, ImVec2(100, 100));
    Vertices v = Vertices::since(l, first);
    end();
    return v;
  }
};

TEST_F(Squiggle, RangeEndingTheTextIsUnderlined) {
  TextLayout t = TextLayout::plain("helo wrld", TextFormat{});
  Vertices v = underline(t, {{5, 9}});
  ASSERT_GT(v.size(), 0u);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v.col(i), app::rgb(icons::kMisspelled));
  // From the left edge of "w" in steps of 2, one below then above the line 3 under the baseline.
  const float left = 100 + width_of("helo ");
  const float base = 100 + t.rows()[0].glyphs[0].y + 3;
  EXPECT_NEAR((v.pos(0).x + v.pos(3).x) / 2, left, 1e-3);
  EXPECT_NEAR((v.pos(0).y + v.pos(3).y) / 2, base + 1, 1e-3);
  EXPECT_NEAR((v.pos(1).y + v.pos(2).y) / 2, base - 1, 1e-3);
  EXPECT_NEAR(stroke_width(v, 0), 1.2f, 1e-3);
  const float width = width_of("helo wrld") - width_of("helo ") + 0.01f;
  const std::size_t points = static_cast<std::size_t>(width / 2) + 1;
  EXPECT_EQ(v.size(), (points - 1) * 4);
}

TEST_F(Squiggle, RangeOverARowBreakIsTwoRuns) {
  TextLayout t = TextLayout::plain("abc\ndef", TextFormat{});
  Vertices v = underline(t, {{1, 6}});
  ASSERT_GT(v.size(), 0u);
  const float row0 = 100 + t.rows()[0].glyphs[0].y + 3, row1 = 100 + t.rows()[1].y + t.rows()[1].glyphs[0].y + 3;
  std::size_t on0 = 0, on1 = 0;
  for (std::size_t q = 0; q + 3 < v.size(); q += 4) {
    const float y = (v.pos(q).y + v.pos(q + 3).y) / 2;
    // No segment joins the two rows.
    const float y2 = (v.pos(q + 1).y + v.pos(q + 2).y) / 2;
    EXPECT_LT(std::fabs(y - y2), 2.5f);
    if (std::fabs(y - row0) <= 1.01f) ++on0;
    if (std::fabs(y - row1) <= 1.01f) ++on1;
  }
  EXPECT_GT(on0, 0u);
  EXPECT_GT(on1, 0u);
  EXPECT_EQ(on0 + on1, v.size() / 4);
}

TEST_F(Squiggle, OnePointRunDrawsNothing) {
  const app::TextStyle tiny{1.0f, app::Family::Proportional};
  TextLayout t = TextLayout::plain("x", TextFormat{tiny, 0, RunKind::EmojiBlank});
  ASSERT_NEAR(t.size().x, 1, 1e-4);
  EXPECT_EQ(underline(t, {{0, 1}}).size(), 0u);
  // Outside every range: nothing either.
  EXPECT_EQ(underline(TextLayout::plain("hello", TextFormat{}), {{7, 9}}).size(), 0u);
}

}  // namespace
}  // namespace tovra::test
