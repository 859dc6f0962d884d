// The emoji index reader and tables, the text scanner and the other emoji
// services, over the small fixture index.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/text/emoji_index.h"
#include "app/text/emoji_text.h"
#include "proto/text.h"
#include "app/testing/emoji_fixture.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using emoji::AtlasGlyph;
using emoji::CustomGlyph;
using emoji::EmojiMatch;

// Waits (generously) for a condition another thread brings about.
bool wait_until(const std::function<bool()>& done) {
  // The steady clock is not moved by changes to the system time, so the limit holds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// `at` throws for a key the fixture lacks, so a mistyped key fails the test instead of comparing
// with some default cell.
std::uint16_t cell_of(const std::string& key) { return emoji_fixture().by_key.at(key); }

// Each text has one fault: a missing or repeated field at the top level or in a nested record, a
// zero column count, or text after the end. The expected words are looked for inside the message,
// which may say more.
TEST(EmojiIndexReader, FaultsNameTheKey) {
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {R"({"cell":48,"cols":64,"files":[],"text_default":[]})", "missing field `groups`"},
      {R"({"cell":48,"cols":64,"cols":2,"files":[],"text_default":[],"groups":[]})", "duplicate field `cols`"},
      {R"({"cell":48,"cols":64,"files":[],"text_default":[],"groups":[{"name":"G","items":[{"e":"x","n":"x"}]}]})",
       "missing field `k`"},
      {R"({"cell":48,"cols":64,"files":[],"text_default":[],"groups":[{"name":"G","name":"H","items":[]}]})",
       "duplicate field `name`"},
      {R"({"cell":48,"cols":0,"files":[],"text_default":[],"groups":[]})", "cols is 0"},
      {R"({"cell":48,"cols":64,"files":[],"text_default":[],"groups":[]} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = emoji::load_index(c.text);
    // The message is read only after this has shown that loading failed.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.message().find(c.fault), std::string::npos) << r.message();
  }
}

TEST(EmojiIndexReader, AnyOrderUnknownKeysAndArrayForm) {
  // Keys in another order, an unknown key with a nested value, records as arrays.
  auto r = emoji::load_index(
      R"({"groups":[["Flags",[["🏁","chequered flag","1f3c1",["checkered_flag"],[]]]]],"extra":{"a":[1,{"b":2}]},)"
      R"("text_default":["a9"],"files":["1f3c1","1f3c3-200d-2640-fe0f","a9"],"cols":2,"cell":48})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->groups.size(), 1u);
  // In array form the values go by position. The item's fourth value, the list of shortcodes,
  // lands in `s`.
  EXPECT_EQ(r->groups[0].items[0].s, std::vector<std::string>{"checkered_flag"});
  // Three files in two columns need two rows.
  EXPECT_EQ(r->rows, 2u);
  // A cell number is the key's position in `files`, here 1. The lookup leaves out the trailing
  // `-fe0f` that the file's key has.
  EXPECT_EQ(r->by_key.at("1f3c3-200d-2640"), 1);
  EXPECT_TRUE(r->text_default.contains("a9"));
  // A whole index as an array: cell, columns, files, text defaults, groups.
  auto arr = emoji::load_index(R"([48,64,["1f600"],[],[]])");
  ASSERT_TRUE(arr.ok()) << arr.message();
  EXPECT_EQ(arr->by_key.at("1f600"), 0);
}

TEST(EmojiIndexTables, KeysStartersShortcodesGeometry) {
  const auto& ix = emoji_fixture();
  // The woman running keeps her selector in the atlas key; the stripped form answers too.
  const auto woman = ix.by_key.at("1f3c3-200d-2640-fe0f");
  EXPECT_EQ(ix.by_key.at("1f3c3-200d-2640"), woman);
  // An exact key keeps its own cell even when another key, earlier in
  // order, strips to it.
  EXPECT_NE(ix.by_key.at("1f3c3-ff"), ix.by_key.at("1f3c3-fe0f-ff"));
  EXPECT_EQ(ix.by_key.at("2764"), cell_of("2764"));
  // The heart has two keys, with and without the selector, and each keeps its own cell.
  EXPECT_NE(ix.by_key.at("2764"), ix.by_key.at("2764-fe0f"));
  // A regional indicator no item names.
  EXPECT_TRUE(ix.by_key.contains("1f1e6"));
  // Starters are code points that can begin an emoji. 0x23 is `#`, which counts because it begins
  // the keycap key `23-20e3`, while a plain letter does not.
  EXPECT_TRUE(ix.starters.contains(0x1f1e6));
  EXPECT_TRUE(ix.starters.contains(0x23));
  EXPECT_FALSE(ix.starters.contains(U'a'));
  // "cat" stays with the first item that lists it.
  EXPECT_EQ(ix.item(ix.by_shortcode.at("cat")).n, "cat face");
  EXPECT_EQ(ix.item(ix.by_shortcode.at("cat2")).n, "cat");
  EXPECT_EQ(ix.rows, 59u);
  EXPECT_EQ(ix.cols, 64u);
  // Cell 3719 lies in column 7 of row 58, the last of the 59 rows: 58 * 64 + 7 = 3719. The paint
  // test below draws this same cell.
  EXPECT_EQ(3719 % ix.cols, 7u);
  EXPECT_EQ(3719 / ix.cols, 58u);
  EXPECT_EQ(ix.groups.size(), 9u);
}

// A match reports how many characters it covers, which can exceed those in the key: `#`, the
// selector and U+20E3 cover three though the key `23-20e3` names two, and repeated selectors after
// an emoji are swallowed with it. When a joined sequence is unknown, the match falls back to the
// longest prefix that is a key.
TEST(EmojiMatchAt, BuiltInAndTokens) {
  const auto& ix = emoji_fixture();
  const std::string fe0f = "\uFE0F";
  struct Case {
    std::string text;
    // Counted in code points, not bytes. A position past the end gives no match.
    std::size_t at;
    // For custom tokens the cases fix the limits: a one-letter name or a seven-character id is
    // refused, and so is a token of 111 characters, while 110 pass (2 + 30 + 1 + 76 + 1). The
    // 81-digit id fails for its own length, as that token has only 87 characters.
    std::optional<EmojiMatch> want;
  } cases[] = {
      {"©", 0, std::nullopt},                                   // text presentation alone
      {"©" + fe0f, 0, EmojiMatch{2, AtlasGlyph{cell_of("a9")}}},  // with the selector
      {"#", 0, std::nullopt},                                   // ASCII alone
      {"1", 0, std::nullopt},
      {"#" + fe0f + "\u20E3", 0, EmojiMatch{3, AtlasGlyph{cell_of("23-20e3")}}},
      {"👋🏽" + fe0f + fe0f, 0, EmojiMatch{4, AtlasGlyph{cell_of("1f44b-1f3fd")}}},
      {"x😄", 1, EmojiMatch{1, AtlasGlyph{cell_of("1f604")}}},
      {"x😄", 0, std::nullopt},
      {"😄", 5, std::nullopt},
      // A sequence that is no key: the longest known prefix.
      {"👋\u200D😄", 0, EmojiMatch{1, AtlasGlyph{cell_of("1f44b")}}},
      {"🏃\u200D♀" + fe0f, 0, EmojiMatch{4, AtlasGlyph{cell_of("1f3c3-200d-2640-fe0f")}}},
      {"🇯🇵", 0, EmojiMatch{2, AtlasGlyph{cell_of("1f1ef-1f1f5")}}},
      {"<:ok:12345678>", 0, EmojiMatch{14, CustomGlyph{"ok", "12345678", false}}},
      {"<a:ok:12345678>", 0, EmojiMatch{15, CustomGlyph{"ok", "12345678", true}}},
      {"<:o:12345678>", 0, std::nullopt},
      {"<:ok:1234567>", 0, std::nullopt},
      {"<:o-k:12345678>", 0, std::nullopt},
      {"<:ok:ab-_CD12>", 0, EmojiMatch{14, CustomGlyph{"ok", "ab-_CD12", false}}},
      {"<:ok" + std::string(1, ':') + std::string(81, '1') + ">", 0, std::nullopt},
      {"<b:ok:12345678>", 0, std::nullopt},
      {"<:" + std::string(30, 'n') + ":" + std::string(77, '1') + ">", 0, std::nullopt},  // ">" is the 111th
      {"<:" + std::string(30, 'n') + ":" + std::string(76, '1') + ">", 0,
       EmojiMatch{110, CustomGlyph{std::string(30, 'n'), std::string(76, '1'), false}}},
  };
  for (const auto& c : cases) {
    const auto chars = text::to_code_points(c.text);
    EXPECT_EQ(emoji::match_at(ix, chars, c.at), c.want) << c.text;
  }
}

TEST(EmojiMatchAt, FindAllAndWholeText) {
  const auto& ix = emoji_fixture();
  // By code points: the face is at 3, the hand and its tone at 4 and 5, the flag's two letters at
  // 6 and 7, a space at 8, and the token at 9. The token is 2 + 5 + 1 + 8 + 1 = 17 long.
  const auto chars = text::to_code_points("hi 😄👋🏽🇯🇵 <:party:12345678>!");
  const auto found = emoji::find_all(ix, chars);
  // Must hold before the elements below are indexed.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].start, 3u);
  EXPECT_EQ(found[1].start, 4u);
  EXPECT_EQ(found[1].match.chars, 2u);
  EXPECT_EQ(found[2].start, 6u);
  EXPECT_EQ(found[3].start, 9u);
  EXPECT_EQ(found[3].match.chars, 17u);
  EXPECT_EQ(emoji::atlas_cell(ix, "😄"), cell_of("1f604"));
  // The whole text has to be one built-in emoji, so a trailing space or a custom token gives no
  // cell.
  EXPECT_EQ(emoji::atlas_cell(ix, "😄 "), std::nullopt);
  EXPECT_EQ(emoji::atlas_cell(ix, "<:ok:12345678>"), std::nullopt);
  // With the selector the heart takes the cell of `2764`, not that of the separate key
  // `2764-fe0f`.
  EXPECT_EQ(emoji::atlas_cell(ix, "❤\uFE0F"), cell_of("2764"));
  EXPECT_EQ(emoji::atlas_cell(ix, "❤"), std::nullopt);
}

TEST(EmojiServices, TokensAndRecentEntries) {
  const auto& ix = emoji_fixture();
  EXPECT_EQ(emoji::custom_token("party", "12345678", false), "<:party:12345678>");
  EXPECT_EQ(emoji::custom_token("party", "12345678", true), "<a:party:12345678>");
  const std::vector<emoji::PickerEntry> custom{
      {"<:party:12345678>", ":party:", CustomGlyph{"party", "12345678", false}}};
  // A built-in emoji serves as both the text and the label of its recent entry.
  EXPECT_EQ(emoji::recent_entry(ix, custom, "😄"), (emoji::PickerEntry{"😄", "😄", AtlasGlyph{cell_of("1f604")}}));
  // A token is known by its id, whatever name the text carries.
  EXPECT_EQ(emoji::recent_entry(ix, custom, "<:old:12345678>"),
            (emoji::PickerEntry{"<:old:12345678>", ":old:", CustomGlyph{"old", "12345678", false}}));
  // An id that is not among the custom emoji gives no entry, and neither does plain text.
  EXPECT_EQ(emoji::recent_entry(ix, custom, "<:gone:87654321>"), std::nullopt);
  EXPECT_EQ(emoji::recent_entry(ix, custom, "hello"), std::nullopt);
}

class EmojiPaint : public Headless {};

TEST_F(EmojiPaint, PlaceholdersMeasureOneEmEachAndSquaresFollowThem) {
  // An emoji of several characters takes the one-em format on its first character and the
  // zero-width one on the rest, so it measures one em however long it is.
  const auto [blank, zero] = emoji::placeholder_formats(20);
  // "a" then 👋🏽 (two characters) then 😄 and "b": two emoji, 2 em.
  std::vector<app::TextRun> runs{{"a", {}}, {"👋", blank}, {"🏽", zero}, {"😄", blank}, {"b", {}}};
  auto with = app::TextLayout::make(runs);
  auto without = app::TextLayout::make({{"a", {}}, {"b", {}}});
  // Subtracting the layout of the letters alone leaves the two placeholders: 2 * 20 = 40.
  EXPECT_FLOAT_EQ(with.size().x - without.size().x, 40);
  // Out of order and with one index past the end: the rectangles come back in the order asked, and
  // the missing glyph still takes its place in the result.
  const std::vector<std::size_t> positions{3, 1, 99};
  const auto rects = emoji::glyph_rects(with.rows(), positions);
  ASSERT_EQ(rects.size(), 3u);
  // 0.045 * 20 = 0.9 on each side, which leaves a square of 18.2.
  const float s = 20, inset = 0.045f * s;
  const auto& g = with.rows()[0].glyphs[1];
  EXPECT_FLOAT_EQ(rects[1].min.x, g.x + inset);
  EXPECT_FLOAT_EQ(rects[1].max.x - rects[1].min.x, s - 2 * inset);
  EXPECT_FLOAT_EQ(rects[1].max.y - rects[1].min.y, s - 2 * inset);
  // Just one em to the right, because the tone character between the two emoji has no width.
  EXPECT_FLOAT_EQ(rects[0].min.x, rects[1].min.x + s);
  EXPECT_EQ(rects[2].max.x, rects[2].min.x);  // not found: empty
}

TEST_F(EmojiPaint, AtlasQuadAndCustomPlaceholder) {
  const auto& ix = emoji_fixture();
  // Hand the decoded atlas over by a fake upload (no GL here).
  int uploads = 0;
  const emoji::AtlasUploader upload = [&](const emoji::ColourImage& image) {
    ++uploads;
    // 64 columns of 48 pixels.
    EXPECT_EQ(image.width, 3072u);
    return reinterpret_cast<ImTextureID>(std::intptr_t{7});
  };
  auto holder = emoji::atlas();
  // The atlas is decoded on another thread. The lock is held only inside each check, so the
  // decoder can store its result between polls. A texture counts too, for an atlas that has
  // already been uploaded.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard l(holder->mu);
    return holder->image.has_value() || holder->texture;
  }));
  emoji::prepare_atlas(upload);
  ImDrawList* l = begin();
  // Remembers where the buffer ends, so only the vertices added by the next call are examined.
  const int first = l->VtxBuffer.Size;
  emoji::draw_emoji(l, ImVec2(10, 20), ImVec2(58, 68), AtlasGlyph{3719}, {}, ix);
  const Vertices v = Vertices::since(l, first);
  ASSERT_EQ(v.size(), 4u);
  const float w = 64 * 48, h = 59 * 48;
  // The texture coordinates stop half a pixel inside the cell, 336.5 to 383.5 of the cell's 336 to
  // 384, so filtering does not blend in the neighbouring pictures.
  EXPECT_FLOAT_EQ(v.v[0].uv.x, (7 * 48 + 0.5f) / w);
  EXPECT_FLOAT_EQ(v.v[0].uv.y, (58 * 48 + 0.5f) / h);
  EXPECT_FLOAT_EQ(v.v[3].uv.x, (8 * 48 - 0.5f) / w);
  EXPECT_FLOAT_EQ(v.v[3].uv.y, (59 * 48 - 0.5f) / h);
  EXPECT_EQ(v.pos(1).x, 58);
  EXPECT_EQ(v.pos(2).y, 68);
  EXPECT_TRUE(std::any_of(l->CmdBuffer.begin(), l->CmdBuffer.end(), [](const ImDrawCmd& c) {
    // Six indices are two triangles, one quad, drawn with the fake texture.
    return c.TextureId == reinterpret_cast<ImTextureID>(std::intptr_t{7}) && c.ElemCount == 6;
  }));
  // A custom emoji without a picture: the faint rectangle inset by 15 %.
  const int before = l->VtxBuffer.Size;
  emoji::draw_emoji(l, ImVec2(0, 0), ImVec2(40, 40), CustomGlyph{"party", "12345678", false},
                    [](const std::string&) { return std::optional<ImTextureID>(); }, ix);
  const Vertices p = Vertices::since(l, before);
  ASSERT_GT(p.size(), 0u);
  float min_x = 1e9, max_x = -1e9;
  for (const auto& vx : p.v) {
    min_x = std::min(min_x, vx.pos.x);
    max_x = std::max(max_x, vx.pos.x);
    // The top byte is alpha. Fully transparent vertices belong to the soft edge and are not held
    // to the fill colour.
    if (vx.col >> 24) EXPECT_EQ(vx.col, IM_COL32(255, 255, 255, 14));
  }
  // 15 % of 40 is 6, so the rectangle spans 6 to 34; the tolerance allows for the soft edge around
  // it.
  EXPECT_NEAR(min_x, 6, 0.6);
  EXPECT_NEAR(max_x, 34, 0.6);
  end();
  EXPECT_EQ(uploads, 1);
  EXPECT_FALSE(emoji::take_atlas_waiting());
}

}  // namespace
}  // namespace tovra::test
