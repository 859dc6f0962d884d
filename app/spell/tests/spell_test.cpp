// The spell checker with the built-in dictionaries: word splitting, the
// accepted words, the cache, suggestions, and loading each language.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/base/log.h"
#include "app/spell/spell_checker.h"
#include "app/testing/test_util.h"

namespace tovra::spell {
namespace {

using Ranges = std::vector<WordRange>;

// Selects `code` until its load has finished; true when Ready.
bool load(SpellChecker& c, std::string_view code) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    const bool ready = select_dictionary(c, code, nullptr);
    if (!std::holds_alternative<Loading>(c.dictionary)) return ready;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The words of `text` the checker rejects, as texts.
std::vector<std::string> rejected(SpellChecker& c, const std::string& text, std::optional<std::size_t> cursor = {}) {
  std::vector<std::string> out;
  for (const auto& r : misspelled_ranges(c, text, cursor)) out.push_back(substring(text, r));
  return out;
}

// One checker with the US dictionary for the whole suite: parsing is slow
// under the sanitizers.
class SpellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    checker_ = new SpellChecker;
    ASSERT_TRUE(load(*checker_, "en-US"));
  }
  static void TearDownTestSuite() {
    delete checker_;
    checker_ = nullptr;
  }
  void SetUp() override {
    checker_->verdicts.clear();
    accepted_words(*checker_, AcceptedInputs{"server", 1, 0, 0}, {"Zyrqa"});
  }
  SpellChecker& c() { return *checker_; }
  static SpellChecker* checker_;
};
SpellChecker* SpellTest::checker_ = nullptr;

TEST(SpellWords, RangesAreCharacterIndices) {
  EXPECT_EQ(word_ranges("naïve teh"), (Ranges{{0, 5}, {6, 9}}));
  EXPECT_EQ(word_ranges("don’t stop"), (Ranges{{0, 5}, {6, 10}}));
  // An apostrophe continues a word only before a letter.
  EXPECT_EQ(word_ranges("rock'n'roll dogs' 'quoted'"), (Ranges{{0, 11}, {12, 16}, {19, 25}}));
  EXPECT_EQ(substring("naïve teh", {6, 9}), "teh");
  EXPECT_EQ(substring("naïve teh", {0, 5}), "naïve");
}

TEST(SpellWords, SkippedWords) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"teh", {"teh"}},
      {"teh2 _teh #teh @teh teh_ $teh %teh &teh /teh :teh <teh \\teh", {}},
      {"a b teh", {"teh"}},                                  // one letter is no word
      {"say `teh code` teh", {"say", "teh"}},                 // inside backticks
      {"say `teh code", {"say"}},                             // after an unclosed backtick
      {"``teh`` teh", {"teh", "teh"}},                        // pairs from the start
      {"see https://exampel.com/tehh now", {"see", "now"}},  // web address
      {"see www.exampel.com now", {"see", "now"}},
      {"mail teh@exampel.com now", {"mail", "now"}},          // mail address
      {"host tehh.exampel.org up", {"host", "up"}},           // dotted host name
      {"end. Next", {"end", "Next"}},                         // a dot then a space is no host
      {"привет мир teh", {"teh"}},                            // Cyrillic
      {"καλημέρα teh", {"teh"}},                              // Greek
      {"naïve café", {"naïve", "café"}},                      // below U+0250
  };
  for (const Case& k : cases) {
    std::vector<std::string> words;
    for (const auto& r : word_ranges(k.text)) words.push_back(substring(k.text, r));
    EXPECT_EQ(words, k.words) << k.text;
  }
}

TEST(SpellWords, SegmentsOfNames) {
  EXPECT_EQ(word_segments("Zyrqa the_Great o’neil 42x"),
            (std::vector<std::string>{"Zyrqa", "the", "Great", "o’neil", "42x"}));
}

TEST(SpellWords, SuggestionsDropNeighbourDuplicatesAndKeepFive) {
  EXPECT_EQ(trim_suggestions({"a", "a", "b", "a", "c", "c", "d", "e", "f", "g"}),
            (std::vector<std::string>{"a", "b", "a", "c", "d"}));
  EXPECT_EQ(trim_suggestions({}), std::vector<std::string>{});
}

TEST(SpellLanguages, RowsAndChatWords) {
  ASSERT_EQ(LANGUAGES.size(), 4u);
  EXPECT_EQ(LANGUAGES[0].code, "en-US");
  EXPECT_EQ(LANGUAGES[1].display_name, "English (United Kingdom)");
  EXPECT_EQ(LANGUAGES[2].display_name, "Español");
  EXPECT_EQ(LANGUAGES[3].display_name, "Français");
  for (const auto& row : LANGUAGES) {
    EXPECT_TRUE(check_word_list(row.words)) << row.code;
    EXPECT_TRUE(check_affix_text(row.affix)) << row.code;
  }
  // Both English rows map the typographic apostrophe.
  EXPECT_NE(LANGUAGES[0].affix.find("ICONV ’ '"), std::string_view::npos);
  EXPECT_NE(LANGUAGES[1].affix.find("ICONV ’ '"), std::string_view::npos);
  EXPECT_EQ(CHAT_WORDS.front(), "afk");
  EXPECT_EQ(CHAT_WORDS[30], "tovra");
  EXPECT_EQ(CHAT_WORDS.back(), "yep");
}

TEST(SpellLanguages, CodesPickRows) {
  EXPECT_EQ(language_for("de").code, "en-US");
  EXPECT_EQ(language_for("").code, "en-US");
  EXPECT_EQ(language_for("en-US").code, "en-US");
  EXPECT_EQ(language_for("en-GB").code, "en-GB");
  EXPECT_EQ(language_for("es").code, "es");
  EXPECT_EQ(language_for("fr").code, "fr");
}

TEST_F(SpellTest, RejectsTehAndSkipsWhatIsNotChecked) {
  EXPECT_EQ(rejected(c(), "I saw teh cat"), (std::vector<std::string>{"teh"}));
  EXPECT_EQ(rejected(c(), "teh2 _teh #teh @teh teh_ `teh` https://teh.example/tehh"), std::vector<std::string>{});
  EXPECT_EQ(rejected(c(), "naïvv cafv"), (std::vector<std::string>{"naïvv", "cafv"}));
  EXPECT_EQ(rejected(c(), "lol brb y'all gonna"), std::vector<std::string>{});
}

TEST_F(SpellTest, TypographicApostropheSharesTheCacheEntry) {
  EXPECT_TRUE(check_word(c(), "don't"));
  EXPECT_TRUE(check_word(c(), "don’t"));
  EXPECT_EQ(c().verdicts.size(), 1u);
  EXPECT_TRUE(c().verdicts.contains("don't"));
  EXPECT_FALSE(check_word(c(), "donn’t"));
  EXPECT_FALSE(check_word(c(), "donn't"));
  EXPECT_EQ(c().verdicts.size(), 2u);
}

TEST_F(SpellTest, MemberNamesAreAccepted) {
  for (const char* w : {"zyrqa", "Zyrqa", "Zyrqa's", "ZYRQA", "Zyrqa’s"}) EXPECT_TRUE(check_word(c(), w)) << w;
  EXPECT_FALSE(check_word(c(), "Zyrqb"));
}

TEST_F(SpellTest, AcceptedSetIsRebuiltOnlyWhenItsInputsChange) {
  check_word(c(), "teh");
  // A rename keeps every count: nothing is rebuilt, the cache stays.
  accepted_words(c(), AcceptedInputs{"server", 1, 0, 0}, {"Teh"});
  EXPECT_EQ(c().verdicts.size(), 1u);
  EXPECT_FALSE(check_word(c(), "teh"));
  accepted_words(c(), AcceptedInputs{"server", 1, 0, 1}, {"Zyrqa", "teh"});
  EXPECT_TRUE(c().verdicts.empty());
  EXPECT_TRUE(check_word(c(), "teh"));
  EXPECT_FALSE(check_word(c(), "Zyrqb"));
}

TEST_F(SpellTest, WordAtTheCursorIsSkippedWhileTyped) {
  const std::string text = "I saw teh";
  EXPECT_EQ(rejected(c(), text, text.size()), std::vector<std::string>{});
  EXPECT_EQ(rejected(c(), text + " ", text.size() + 1), (std::vector<std::string>{"teh"}));
  // The cursor elsewhere does not hide it.
  EXPECT_EQ(rejected(c(), text, 3), (std::vector<std::string>{"teh"}));
}

TEST_F(SpellTest, CacheIsEmptiedPastTheBound) {
  for (std::size_t i = 0; i <= kMaxVerdicts; ++i) c().verdicts.emplace("w" + std::to_string(i), true);
  ASSERT_EQ(c().verdicts.size(), kMaxVerdicts + 1);
  EXPECT_FALSE(check_word(c(), "teh"));
  EXPECT_EQ(c().verdicts.size(), 1u);
  EXPECT_FALSE(c().verdicts.at("teh"));
}

TEST_F(SpellTest, Suggestions) {
  const auto teh = suggestions(c(), "teh");
  ASSERT_FALSE(teh.empty());
  EXPECT_LE(teh.size(), kMaxSuggestions);
  EXPECT_NE(std::find(teh.begin(), teh.end(), "the"), teh.end());
  // A misspelling with more than five candidates offers five.
  ASSERT_TRUE(std::holds_alternative<Ready>(c().dictionary));
  const std::string many = "ba";
  EXPECT_GE(std::get<Ready>(c().dictionary).dictionary->suggest(many).size(), 8u);
  EXPECT_EQ(suggestions(c(), many).size(), 5u);
  // Over 360 bytes: the dictionary is not asked.
  EXPECT_TRUE(suggestions(c(), std::string(400, 'x')).empty());
}

TEST(SpellLoading, EachLanguageKnowsItsWords) {
  struct Case {
    const char* code;
    const char* known;
    const char* unknown;
  };
  for (const Case& k : {Case{"en-GB", "colour", "colr"}, Case{"es", "hola", "holaa"}, Case{"fr", "bonjour", "bonjourr"},
                        Case{"en-US", "color", "colr"}}) {
    SpellChecker c;
    ASSERT_TRUE(load(c, k.code)) << k.code;
    EXPECT_EQ(c.language, language_for(k.code).code);
    EXPECT_TRUE(check_word(c, k.known)) << k.code;
    EXPECT_FALSE(check_word(c, k.unknown)) << k.code;
    if (k.code == std::string_view("fr")) {
      // Letters above ASCII are checked, and known.
      EXPECT_TRUE(misspelled_ranges(c, "naïve café", std::nullopt).empty());
      EXPECT_EQ(misspelled_ranges(c, "naïvve cafféé", std::nullopt), (Ranges{{0, 6}, {7, 13}}));
    }
  }
}

TEST(SpellLoading, BritishSpellingIsOnlyBritish) {
  SpellChecker c;
  ASSERT_TRUE(load(c, "en-US"));
  EXPECT_FALSE(check_word(c, "colour"));
  // Another language starts a new load and empties the cache.
  EXPECT_FALSE(select_dictionary(c, "en-GB", nullptr));
  EXPECT_TRUE(c.verdicts.empty());
  ASSERT_TRUE(load(c, "en-GB"));
  EXPECT_TRUE(check_word(c, "colour"));
}

TEST(SpellLoading, UnknownCodesLoadEnglish) {
  for (const char* code : {"de", ""}) {
    SpellChecker c;
    ASSERT_TRUE(load(c, code));
    EXPECT_EQ(c.language, "en-US");
    EXPECT_TRUE(check_word(c, "color"));
  }
}

// Dictionaries built and dropped on several threads at once (a language
// picked while another still loads): each works, and the library's shared
// tables are neither lost nor freed under one still in use (the sanitizer
// build reports either).
TEST(SpellLoading, DictionariesBuiltOnManyThreadsAtOnceStayUsable) {
  constexpr int kThreads = 8;
  const std::string affix = "SET UTF-8\n", words = "2\ncafé\nnaïve\n";
  for (int round = 0; round < 40; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<HunspellDictionary>> built(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        auto d = HunspellDictionary::build(affix, words);
        if (d) built[i] = std::move(*d);
        if (i % 2 == 0) built[i].reset();  // half of them go again at once
      });
    for (auto& t : threads) t.join();
    for (int i = 1; i < kThreads; i += 2) {
      ASSERT_TRUE(built[i]) << i;
      EXPECT_TRUE(built[i]->spell("café"));
      EXPECT_FALSE(built[i]->spell("cafféé"));
      EXPECT_TRUE(built[i]->spell("naïve"));
    }
  }
}

TEST(SpellLoading, WhileLoadingEveryWordPasses) {
  SpellChecker c;
  select_dictionary(c, "fr", nullptr);
  if (std::holds_alternative<Loading>(c.dictionary)) {
    EXPECT_TRUE(check_word(c, "teh"));
    EXPECT_TRUE(suggestions(c, "teh").empty());
  }
  // The loader finishes before the test ends.
  EXPECT_TRUE(load(c, "fr"));
}

TEST(SpellLoading, LogsReadyLineAndBrokenAffixFails) {
  test::TempDir dir;
  app::install_logging(dir.path());
  SpellChecker c;
  ASSERT_TRUE(load(c, "es"));

  // A broken affix table: the loader's failure is logged and leaves Failed.
  std::string affix = "SET UTF-8\nSFX A Y 3\nSFX A 0 s .\n";
  const SpellLanguage broken{"xx", "Broken", affix, "1\nword/A\n"};
  auto channel = std::make_shared<LoadChannel>();
  load_dictionary(broken, nullptr, channel);
  ASSERT_TRUE(channel->message.has_value());
  EXPECT_FALSE(*channel->message);
  EXPECT_NE(channel->message->message().find("SFX A"), std::string::npos) << channel->message->message();
  c.dictionary = Loading{channel};
  EXPECT_FALSE(select_dictionary(c, "es", nullptr));
  EXPECT_TRUE(std::holds_alternative<Failed>(c.dictionary));
  // Failed is not retried for the same language.
  EXPECT_FALSE(select_dictionary(c, "es", nullptr));
  EXPECT_TRUE(std::holds_alternative<Failed>(c.dictionary));
  EXPECT_TRUE(check_word(c, "holaa"));

  // A channel closed without a message also fails.
  auto closed = std::make_shared<LoadChannel>();
  closed->closed = true;
  c.dictionary = Loading{closed};
  EXPECT_FALSE(select_dictionary(c, "es", nullptr));
  EXPECT_TRUE(std::holds_alternative<Failed>(c.dictionary));

  app::logger("tovra::spell")->flush();
  const std::string log = test::read_file(dir.path() / "tovra.log");
  EXPECT_NE(log.find("info tovra::spell: spellcheck: es ready in "), std::string::npos) << log;
  EXPECT_NE(log.find("spellcheck: xx ready in "), std::string::npos) << log;
  EXPECT_NE(log.find("warning tovra::spell: spellcheck: couldn't read the es dictionary: line 2 of the affix file: SFX A ends early"),
            std::string::npos)
      << log;
}

TEST(SpellLoading, BrokenWordListFails) {
  EXPECT_FALSE(HunspellDictionary::build("SET UTF-8\n", "word\n"));
  EXPECT_FALSE(HunspellDictionary::build("SET UTF-8\n", ""));
  EXPECT_TRUE(HunspellDictionary::build("SET UTF-8\n", "\xEF\xBB\xBF" "1\nword\n"));
  EXPECT_FALSE(HunspellDictionary::build("SET NOPE\n", "1\nword\n"));
  EXPECT_FALSE(HunspellDictionary::build("REP 2\nREP a b\n", "1\nword\n"));
}

}  // namespace
}  // namespace tovra::spell
