// The edits of the composer's right-click menu.
#include <gtest/gtest.h>

#include "app/chat/composer_menu_rules.h"

namespace tovra::test {
namespace {

using chat::TextMenuWord;

// Positions and cursors count characters. The cursor ends up at the word's start plus the
// suggestion's length: 4 + 5 = 9 for "hello", and 0 + 4 = 4 for "café", which takes 5 bytes. A
// word no longer found at its recorded place gives nullopt and leaves the draft alone.
TEST(ComposerMenuRules, SpellingFix) {
  struct Case {
    const char* name;
    std::string draft;
    TextMenuWord word;
    std::string suggestion;
    std::optional<std::size_t> cursor;
    std::string after;
  };
  const Case cases[] = {
      {"3 letters at 4..7 of 11 by 5", "abc xyz def", {"xyz", 4, 7}, "hello", 9, "abc hello def"},
      {"stale: the word moved", "a xyz def", {"xyz", 4, 7}, "hello", std::nullopt, "a xyz def"},
      {"stale: the text got shorter", "abc", {"xyz", 4, 7}, "hello", std::nullopt, "abc"},
      {"characters, not bytes", "\u00e9t\u00e9 teh end", {"teh", 4, 7}, "the", 7, "\u00e9t\u00e9 the end"},
      {"non-ASCII suggestion", "cafe au lait", {"cafe", 0, 4}, "caf\u00e9", 4, "caf\u00e9 au lait"},
  };
  for (const auto& c : cases) {
    // The fix edits its argument in place, so each case works on a copy.
    std::string draft = c.draft;
    EXPECT_EQ(chat::apply_spelling_fix(draft, c.word, c.suggestion), c.cursor) << c.name;
    EXPECT_EQ(draft, c.after) << c.name;
  }
}

TEST(ComposerMenuRules, AddToDictionaryIgnoresOnlyAsciiCase) {
  std::vector<std::string> words{"Tovra", "\u00e9cole"};
  EXPECT_FALSE(chat::add_spell_word(words, "tOVRA"));
  EXPECT_TRUE(chat::add_spell_word(words, "\u00c9cole"));  // É and é differ beyond ASCII
  EXPECT_TRUE(chat::add_spell_word(words, "teh"));
  // The refused word left no trace, and the accepted ones went on the end in the order given.
  EXPECT_EQ(words, (std::vector<std::string>{"Tovra", "\u00e9cole", "\u00c9cole", "teh"}));
}

TEST(ComposerMenuRules, LanguageRows) {
  // Only the listed codes pass through; others, a bare "en" and the empty string included, fall
  // back to en-US.
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "en-US"}, {"en-GB", "en-GB"}, {"es", "es"}, {"fr", "fr"}, {"de", "en-US"}, {"", "en-US"}, {"en", "en-US"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(chat::menu_spell_language(in), want) << in;
}

TEST(ComposerMenuRules, SelectionOnlyWhileItFits) {
  chat::TextMenuState m;
  m.selection_valid = true;
  // The end is exclusive: characters 1 and 2 of "été!" are "té". In "ab" the end 3 lies past the
  // text, so there is no selection.
  m.selection_start = 1;
  m.selection_end = 3;
  EXPECT_EQ(chat::menu_selection_text("\u00e9t\u00e9!", m), "t\u00e9");
  EXPECT_EQ(chat::menu_selection_text("ab", m), std::nullopt);
  m.selection_valid = false;
  EXPECT_EQ(chat::menu_selection_text("abcdef", m), std::nullopt);
}

TEST(ComposerMenuRules, Paste) {
  struct Case {
    std::optional<std::pair<std::size_t, std::size_t>> range;
    std::size_t cursor;
    std::string after;
  };
  // The cursor lands behind the pasted text: 2 + 2 = 4 when 2..5 is replaced, 7 + 2 = 9 at the
  // end. 20..30 shrinks to 7..7, which is an append.
  const Case cases[] = {
      {std::pair<std::size_t, std::size_t>{2, 5}, 4, "abXYfg"},
      {std::pair<std::size_t, std::size_t>{5, 2}, 4, "abXYfg"},  // ends either way round
      {std::nullopt, 9, "abcdefgXY"},
      {std::pair<std::size_t, std::size_t>{20, 30}, 9, "abcdefgXY"},  // limited to the text
  };
  for (const auto& c : cases) {
    std::string draft = "abcdefg";
    EXPECT_EQ(chat::paste_text(draft, c.range, "XY"), c.cursor);
    EXPECT_EQ(draft, c.after);
  }
}

}  // namespace
}  // namespace tovra::test
