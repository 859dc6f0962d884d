// Typing emoji by name: the trigger scan, the suggestion rows and their
// order, applying one, the expansion before sending, and tone variants.
#include <gtest/gtest.h>

#include "app/text/emoji_suggest.h"
#include "app/testing/emoji_fixture.h"

namespace tovra::test {
namespace {

using chat::EmojiQuery;

// Builds a state whose other constructor arguments are fixed, so tests differ only in their custom
// emoji. The list is taken by value and moved in, which lets callers pass a braced list.
state::ServerState server_with(std::vector<CustomEmoji> emojis) {
  state::ServerState s("key", "Club", "127.0.0.1:1");
  s.info.emojis = std::move(emojis);
  return s;
}

// Joins what a row inserts and what it shows into one string, so a single vector comparison checks
// both texts and the row order, and a failure prints readable rows.
std::vector<std::string> labels(const std::vector<chat::Suggestion>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.insert + " " + r.label);
  return out;
}

TEST(EmojiQueryScan, Table) {
  struct Case {
    std::string text;
    std::optional<EmojiQuery> want;
  } cases[] = {
      {"hello :sm", EmojiQuery{6, "sm"}},
      {":sm", EmojiQuery{0, "sm"}},
      {"a:sm", std::nullopt},          // no space before the colon
      {":s", std::nullopt},            // one character
      {":smile:", std::nullopt},       // closed
      {":SMILE", EmojiQuery{0, "smile"}},
      {"x\u3000:+1", EmojiQuery{4, "+1"}},  // ideographic space
      {"x\u00A0:ab", EmojiQuery{3, "ab"}},
      {":" + std::string(32, 'a'), EmojiQuery{0, std::string(32, 'a')}},
      {":" + std::string(33, 'a'), std::nullopt},
      {":sm ile", std::nullopt},
      {"hello", std::nullopt},
      {"é:ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::emoji_query(c.text), c.want) << c.text;
}

TEST(EmojiSuggestions, OrderAndApply) {
  const auto& ix = emoji_fixture();
  const auto plain = server_with({});
  // These names match "sm" at their start and run from five letters (smile) to eleven
  // (smiling_imp). Eight rows is also the cap, so a ninth match in the fixture would not show.
  EXPECT_EQ(labels(emoji::suggestions(plain, "hello :sm", 0, ix)),
            (std::vector<std::string>{"😄 :smile:", "😏 :smirk:", "😃 :smiley:", "🚬 :smoking:", "😸 :smile_cat:",
                                      "😼 :smirk_cat:", "😺 :smiley_cat:", "😈 :smiling_imp:"}));
  std::string text = "hello :sm";
  // Applying replaces the text from the colon onwards, here from byte 6, and adds a space so
  // typing can go on. Text without an open query is left as it is.
  chat::apply_emoji_suggestion(text, "😄");
  EXPECT_EQ(text, "hello 😄 ");
  std::string unchanged = "hello";
  chat::apply_emoji_suggestion(unchanged, "😄");
  EXPECT_EQ(unchanged, "hello");

  // Two items share the shortcode cat, so only the inserted text tells the first two rows apart.
  // The third, joy_cat, shows that a match further inside a name counts too, but ranks lower.
  const auto cat = emoji::suggestions(plain, ":cat", 0, ix);
  ASSERT_GE(cat.size(), 3u);
  EXPECT_EQ(labels(cat)[0], "🐱 :cat:");
  EXPECT_EQ(labels(cat)[1], "🐈\uFE0F :cat:");
  EXPECT_EQ(labels(cat)[2], "😹 :joy_cat:");
  EXPECT_EQ(cat[0].colour, 0xeee6dfu);
  EXPECT_FALSE(cat[0].user);
  EXPECT_TRUE(cat[0].detail.empty());

  for (const char* none : {"a:sm", ":s", ":smile:"}) EXPECT_TRUE(emoji::suggestions(plain, none, 0, ix).empty()) << none;
  EXPECT_EQ(labels(emoji::suggestions(plain, ":SMILE", 0, ix))[0], "😄 :smile:");
}

TEST(EmojiSuggestions, CustomFirstAndEightAtMost) {
  const auto& ix = emoji_fixture();
  // Matching ignores case, so ":smi" finds SmileBig, while the inserted marker keeps the stored
  // case and takes "a:" from the animated flag. The frown emoji doesn't match, and standard emoji
  // fill the other seven rows.
  auto s = emoji::suggestions(server_with({{"12345678", "SmileBig", true, "u"}, {"22345678", "frown", false, "u"}}),
                              ":smi", 0, ix);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[0].insert, "<a:SmileBig:12345678>");
  EXPECT_EQ(s[0].label, ":SmileBig:");
  EXPECT_EQ(s[0].glyph, emoji::EmojiGlyph(emoji::CustomGlyph{"SmileBig", "12345678", true}));
  std::vector<CustomEmoji> many;
  // Nine custom emoji, sm0 to sm8, all match ":sm". With eight rows the ninth is cut and no
  // standard emoji gets a place.
  for (int i = 0; i < 9; ++i) many.push_back({std::to_string(10000000 + i), "sm" + std::to_string(i), false, "u"});
  auto full = emoji::suggestions(server_with(many), ":sm", 0, ix);
  ASSERT_EQ(full.size(), 8u);
  for (const auto& r : full) EXPECT_TRUE(std::holds_alternative<emoji::CustomGlyph>(*r.glyph));
}

TEST(EmojiSuggestions, ToneVariants) {
  const auto& ix = emoji_fixture();
  const auto plain = server_with({});
  // Tones count from 1, so tone 3 is the third modifier, U+1F3FD, and 0 means no tone.
  EXPECT_EQ(emoji::suggestions(plain, ":wave", 3, ix)[0].insert, "👋🏽");
  EXPECT_EQ(emoji::suggestions(plain, ":wave", 0, ix)[0].insert, "👋");
  EXPECT_EQ(chat::expand_emoji_shortcodes(plain, "hi :wave:", 3, ix), "hi 👋🏽");
  EXPECT_EQ(chat::expand_emoji_shortcodes(plain, "hi :wave:", 0, ix), "hi 👋");
  // No tones: the item itself whatever the tone.
  EXPECT_EQ(emoji::suggestions(plain, ":smile", 3, ix)[0].insert, "😄");

  // The item is found by position, so reordering the fixture's groups or items breaks this and the
  // lookup of the nameless item below.
  const auto& wave = ix.groups[1].items[0];
  EXPECT_EQ(emoji::item_with_tone(2, wave, ix),
            (emoji::PickerEntry{"👋🏼", ":wave:", emoji::AtlasGlyph{ix.by_key.at("1f44b-1f3fc")}}));
  EXPECT_EQ(emoji::item_with_tone(6, wave, ix)->text, "👋");  // above 5: no tone
  // A toned text the atlas lacks keeps the text and shows the base picture.
  emoji::Item odd = wave;
  // Tone 1 reads t[0]. The change is made on a copy, so the shared fixture stays intact for other
  // tests.
  odd.t[0] = {"👋\U0001F3FB\u200D", "nope"};
  odd.t[0].first = "\U0001F4A9\U0001F3FB";
  EXPECT_EQ(emoji::item_with_tone(1, odd, ix),
            (emoji::PickerEntry{"\U0001F4A9\U0001F3FB", ":wave:", emoji::AtlasGlyph{ix.by_key.at("1f44b")}}));
  // With neither a toned nor a base picture in the atlas there is nothing to fall back on, so no
  // entry comes back at all.
  emoji::Item unknown{"\U0001F4A9", "pile", "1f4a9", {}, {}};
  EXPECT_EQ(emoji::item_with_tone(0, unknown, ix), std::nullopt);
  const auto& nameless = ix.groups[7].items[3];
  EXPECT_EQ(emoji::item_with_tone(0, nameless, ix)->label, "no shortcodes");
}

// Custom names match in their exact case and win over standard ones, which match in any case: with
// a custom "smile", ":smile:" becomes the custom marker but ":Smile:" the standard emoji. In
// ":foo:smile:" the unknown foo stays and its closing colon opens the next name.
TEST(EmojiExpansion, Table) {
  const auto& ix = emoji_fixture();
  const auto plain = server_with({});
  const auto party = server_with({{"12345678", "smile", false, "u"}, {"22345678", "dance", true, "u"}});
  struct Case {
    // Points at one of the two states above, which must outlive the table.
    const state::ServerState* server;
    std::string text;
    std::string want;
  } cases[] = {
      {&plain, "no colons", "no colons"},
      {&plain, "hi :smile:", "hi 😄"},
      {&plain, "`:smile:`", "`:smile:`"},
      {&plain, "`a` :smile:", "`a` 😄"},
      {&plain, "<:smile:12345678>", "<:smile:12345678>"},
      {&plain, "<a:smile:12345678>", "<a:smile:12345678>"},
      {&plain, ":foo:smile:", ":foo😄"},
      {&plain, ":+1:", "👍\uFE0F"},
      {&plain, ":Smile:", "😄"},
      {&plain, "::smile::", ":😄:"},
      {&plain, ":smile", ":smile"},
      {&plain, ":sm ile:", ":sm ile:"},
      {&plain, ":" + std::string(33, 'a') + ":", ":" + std::string(33, 'a') + ":"},
      {&party, ":smile:", "<:smile:12345678>"},
      {&party, ":Smile:", "😄"},
      {&party, ":dance: :cat:", "<a:dance:22345678> 🐱"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::expand_emoji_shortcodes(*c.server, c.text, 0, ix), c.want) << c.text;
}

}  // namespace
}  // namespace tovra::test
