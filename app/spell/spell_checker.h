#pragma once
// The composer's spell checker: one of the built-in dictionaries, loaded on
// the "tovra-spell" thread, a set of words every language accepts (chat
// words, member and role names, the user's own words) and a cache of
// verdicts.
//
// Thread: the interface thread owns the checker. The loader thread owns only
// its language row (static data), the repaint callback and the sending end
// of a one-shot channel; it touches nothing else.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/spell/hunspell_dictionary.h"
#include "app/base/repaint.h"
#include "app/spell/spell_languages.h"
#include "app/spell/spell_words.h"

namespace tovra::state {
struct ServerState;
}

namespace tovra::spell {

// A one-shot channel from the loader: a dictionary or a failure text, or
// closed without either.
struct LoadChannel {
  std::mutex mu;  // guards the two fields below
  std::optional<Result<std::unique_ptr<HunspellDictionary>>> message;
  bool closed = false;
};

struct NotSelected {};
struct Loading {
  std::shared_ptr<LoadChannel> channel;
};
struct Ready {
  std::unique_ptr<HunspellDictionary> dictionary;
};
struct Failed {};
using DictionaryState = std::variant<NotSelected, Loading, Ready, Failed>;

// What the accepted set was last built from.
struct AcceptedInputs {
  std::string server_key;
  std::size_t members = 0;
  std::size_t roles = 0;
  std::size_t user_words = 0;
  bool operator==(const AcceptedInputs&) const = default;
};

inline constexpr std::size_t kMaxVerdicts = 20000;
inline constexpr std::size_t kMaxSuggestionBytes = 360;
inline constexpr std::size_t kMaxSuggestions = 5;

struct SpellChecker {
  std::optional<std::string> language;
  DictionaryState dictionary;
  std::unordered_map<std::string, bool> verdicts;
  std::set<std::string> accepted;
  std::optional<AcceptedInputs> accepted_inputs;
};

// Picks the row for a code ("es", "fr" and "en-GB" their own; anything else
// "en-US").
const SpellLanguage& language_for(std::string_view code);

// Starts loading when the language changed (or nothing was selected), takes
// a finished load, and says whether a dictionary is Ready.
bool select_dictionary(SpellChecker& checker, std::string_view code, const app::RepaintCallback& repaint);

// The loader thread's body: builds the dictionary, logs how long it took and
// sends the outcome.
void load_dictionary(const SpellLanguage& row, app::RepaintCallback repaint, std::shared_ptr<LoadChannel> channel);

// Rebuilds the accepted set when the server, its member or role count or
// the number of user words changed.
void accepted_words(SpellChecker& checker, const state::ServerState* server, const std::vector<std::string>& user_words);
// The same from plain inputs (the names of members and roles).
void accepted_words(SpellChecker& checker, const AcceptedInputs& inputs, const std::vector<std::string>& names);

bool check_word(SpellChecker& checker, std::string_view word);

// The ranges of the rejected words; the word ending exactly at the cursor
// (the one being typed) is left out.
std::vector<WordRange> misspelled_ranges(SpellChecker& checker, std::string_view text, std::optional<std::size_t> cursor);

// At most five corrections, best first.
std::vector<std::string> suggestions(SpellChecker& checker, std::string_view word);

// Drops a suggestion equal to the one before it and keeps the first five.
std::vector<std::string> trim_suggestions(std::vector<std::string> list);

}  // namespace tovra::spell
