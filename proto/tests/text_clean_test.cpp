#include <gtest/gtest.h>

#include "proto/text_clean.h"

using namespace tovra;

namespace {
const char* kZwsp = "\xE2\x80\x8B";  // U+200B
const char* kZwj = "\xE2\x80\x8D";   // U+200D
const char* kVs16 = "\xEF\xB8\x8F";  // U+FE0F
const char* kThumbs = "\xF0\x9F\x91\x8D";  // U+1F44D
}  // namespace

TEST(StripInvisible, RemovesEveryListedRangeAtItsEdges) {
  // Both ends of each range go; the neighbours outside stay.
  struct Case { char32_t cp; bool removed; };
  const Case cases[] = {
      {0x0000, true},  {0x001F, true},  {0x0020, false}, {0x007E, false},  {0x007F, true},   {0x009F, true},
      {0x00A0, false}, {0x00AD, true},  {0x034F, true},  {0x061C, true},   {0x115F, true},   {0x1160, true},
      {0x1161, false}, {0x17B4, true},  {0x17B5, true},  {0x180B, true},   {0x180F, true},   {0x200A, false},
      {0x200B, true},  {0x200F, true},  {0x2010, false}, {0x202A, true},   {0x202E, true},   {0x202F, false},
      {0x2060, true},  {0x206F, true},  {0x2800, true},  {0x2801, false},  {0x3164, true},   {0xFE00, true},
      {0xFE0E, true},  {0xFE0F, false}, {0xFEFF, true},  {0xFFA0, true},   {0xFFF0, true},   {0xFFF8, true},
      {0xFFF9, false}, {0x1D159, true}, {0x1D173, true}, {0x1D17A, true},  {0x1D17B, false}, {0xE0000, true},
      {0xE007F, true}, {0xE0080, false}, {U'é', false},
  };
  for (const Case& c : cases) EXPECT_EQ(control::is_invisible(c.cp), c.removed) << std::hex << uint32_t(c.cp);
}

TEST(StripInvisible, KeepsOrderAndEmojiSelectorDropsJoiner) {
  std::string family = std::string(kThumbs) + kVs16 + kZwj + kThumbs;
  EXPECT_EQ(control::strip_invisible(family), std::string(kThumbs) + kVs16 + kThumbs);
  EXPECT_EQ(control::strip_invisible("a\tb\nc\x7f" "d"), "abcd");
  // Tag characters (as used in flag sequences) go.
  EXPECT_EQ(control::strip_invisible("x\xF3\xA0\x81\xA7y"), "xy");
  // A stray byte becomes U+FFFD rather than passing through as invalid UTF-8.
  EXPECT_EQ(control::strip_invisible("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(CleanText, FoldsWhiteSpaceAndTrims) {
  EXPECT_EQ(control::clean_text("  Alice   \t\n  Smith  ", 32), "Alice Smith");
  // Unicode white space counts too (no-break space, ideographic space).
  EXPECT_EQ(control::clean_text("\xC2\xA0" "a\xE3\x80\x80" "b\xE2\x80\xA8", 32), "a b");
  EXPECT_EQ(control::clean_text(std::string(kZwsp) + "  " + kZwsp + " ", 32), std::nullopt);
  EXPECT_EQ(control::clean_text("", 32), std::nullopt);
  EXPECT_EQ(control::clean_text("abc", 0), std::nullopt);
}

TEST(CleanText, InvisibleCharactersDoNotSplitOrJoinWords) {
  // Removed before white space is folded: a zero-width space glues, a tab
  // (a control character) glues too, only real white space separates.
  EXPECT_EQ(control::clean_text(std::string("ab") + kZwsp + "cd", 32), "abcd");
  EXPECT_EQ(control::clean_text("ab\tcd", 32), "abcd");
  EXPECT_EQ(control::clean_text(std::string("a ") + kZwsp + " b", 32), "a b");
}

TEST(CleanText, LimitCountsCodePoints) {
  EXPECT_EQ(control::clean_text(std::string(40, 'x'), 32), std::string(32, 'x'));
  EXPECT_EQ(control::clean_text("abc def", 4), "abc ");
  EXPECT_EQ(control::clean_text("abc def", 3), "abc");
  EXPECT_EQ(control::clean_text("abc   def  ", 7), "abc def");
  // Multi-byte characters count once each.
  std::string e40;
  for (int i = 0; i < 40; ++i) e40 += "\xC3\xA9";
  auto cut = control::clean_text(e40, 32);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 64u);
  std::string emoji = std::string(kThumbs) + kVs16;
  EXPECT_EQ(control::clean_text(emoji + emoji, 3), emoji + kThumbs);
}
