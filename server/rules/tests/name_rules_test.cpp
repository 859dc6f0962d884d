/*
 * Pins down which names the control rules accept and what text they hand back. Emoji names are
 * only judged, while display, role and channel names are cleaned (outer space trimmed, inner runs
 * collapsed, length cut) and come back as nullopt when nothing is left. Display names also refuse
 * the mention words, and text channel names are also lower-cased and hyphenated. strip_controls is
 * milder: it removes control characters and cuts the length but keeps the spacing.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/rules/name_rules.h"

using namespace tovra;

TEST(EmojiName, LengthInBytesAndAsciiWordCharacters) {
  // The name is a std::string so that the last case can hold a NUL byte. Built from a plain
  // literal it would end after "a" and test only the length rule.
  struct Case { std::string name; bool ok; };
  const Case cases[] = {
      {"ab", true},
      {"a_1", true},
      {"PartyParrot", true},
      {"abcdefghijklmnop_0123456789_wxyz", true},  // 32
      {"a", false},
      {"", false},
      {"abcdefghijklmnop_0123456789_wxyz1", false},  // 33
      {"a-b", false},
      {"a b", false},
      {":ab:", false},
      {"caf\xC3\xA9", false},  // 5 bytes, non-ASCII letter
      {" ab", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(control::valid_emoji_name(c.name), c.ok) << c.name;
}

TEST(DisplayName, RefusesMentionWordsInAnyCase) {
  // Cleaning comes before the comparison: the zero-width space in front of "@here" is removed, so
  // the word is still recognised. Names that cleaning leaves empty get the same nullopt.
  for (const char* bad : {"here", "HERE", "@here", "@@HERE ", "  @@@Everyone\t", "eVeRyOnE", "\xE2\x80\x8B@here",
                          "", "   ", "\t\n\x01", "\xE2\x80\x8B \xE2\x80\x8B"})
    EXPECT_EQ(control::clean_display_name(bad), std::nullopt) << bad;
}

TEST(DisplayName, KeepsEverythingElseAsCleaned) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      // A space after the "@" run means the word is no mention.
      {"@ here", "@ here"},
      {"@@ HERE ", "@@ HERE"},
      {"here!", "here!"},
      {"everyone1", "everyone1"},
      {"@@@", "@@@"},
      {"@", "@"},
      {"  Alice   Smith ", "Alice Smith"},
      {"@Alice", "@Alice"},
      {"HERE there", "HERE there"},
  };
  for (const Case& c : cases) EXPECT_EQ(control::clean_display_name(c.in), c.out) << c.in;
  // Too long a name is cut to 32 characters, not refused.
  EXPECT_EQ(control::clean_display_name(std::string(40, 'n')), std::string(32, 'n'));
}

TEST(RoleName, IsCleanTextAloneWithLimit32) {
  // The mention words are allowed here, so clean_role_name must not share the display name's
  // check.
  EXPECT_EQ(control::clean_role_name("@everyone"), "@everyone");
  EXPECT_EQ(control::clean_role_name("here"), "here");
  EXPECT_EQ(control::clean_role_name("   Mod   Team  "), "Mod Team");
  EXPECT_EQ(control::clean_role_name("  "), std::nullopt);
  EXPECT_EQ(control::clean_role_name(std::string(33, 'r')), std::string(32, 'r'));
}

TEST(ChannelName, TextChannelsAreSluggedVoiceChannelsKept) {
  EXPECT_EQ(control::clean_channel_name("  Foo   Bar ", false), "foo-bar");
  EXPECT_EQ(control::clean_channel_name("  Foo   Bar ", true), "Foo Bar");
  // Lower-casing covers accented letters, not just ASCII.
  EXPECT_EQ(control::clean_channel_name("\xC3\x89T\xC3\x89 \xC3\x85R", false), "\xC3\xA9t\xC3\xA9-\xC3\xA5r");  // ÉTÉ ÅR
  EXPECT_EQ(control::clean_channel_name("   ", false), std::nullopt);
  EXPECT_EQ(control::clean_channel_name("   ", true), std::nullopt);
  EXPECT_EQ(control::clean_channel_name(std::string(70, 'C'), false), std::string(64, 'c'));
}

TEST(ChannelName, LimitAppliesBeforeLowerCasing) {
  // U+0130 (capital I with dot) lower-cases to two characters, "i" and U+0307.
  std::string in;
  for (int i = 0; i < 64; ++i) in += "\xC4\xB0";
  // 65 characters go in and 64 are kept before each grows to two, giving 128. Cutting after
  // lower-casing would leave 32 letters with their dots. Whatever stores a text channel name must
  // allow for more than 64 characters.
  auto out = control::clean_channel_name(in + "\xC4\xB0", false);
  ASSERT_TRUE(out);
  std::string want;
  for (int i = 0; i < 64; ++i) want += "i\xCC\x87";
  EXPECT_EQ(*out, want);  // 128 characters
}

TEST(StripControls, DropsOnlyControlsAndCountsKeptCharacters) {
  // The newline vanishes without a space in its place, so the words join.
  EXPECT_EQ(control::strip_controls("line one\nline two", 300), "line oneline two");
  EXPECT_EQ(control::strip_controls("  spaced \xE2\x80\x8B ", 300), "  spaced \xE2\x80\x8B ");
  // DEL (0x7F) and the C1 control U+0085 count as controls; the zero-width space above does not.
  EXPECT_EQ(control::strip_controls("\n\r\t\x01\x7F\xC2\x85", 300), "");

  // 500 characters with 10 controls among the first 310: the first 300 kept.
  std::string text;
  std::string kept;
  for (int i = 0; i < 500; ++i) {
    // True for i = 5, 36 and so on up to 284, ahead of the 300th letter each time. If dropped
    // controls used up the limit, the result would be ten letters short.
    if (i % 31 == 5 && i < 310) text += '\x07';
    char c = static_cast<char>('a' + i % 26);
    text += c;
    if (kept.size() < 300) kept += c;
  }
  ASSERT_EQ(text.size(), 510u);
  EXPECT_EQ(control::strip_controls(text, 300), kept);

  // The limit counts characters, not bytes.
  std::string accents;
  for (int i = 0; i < 10; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(control::strip_controls(accents, 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(control::strip_controls("abc", 0), "");
}
