/*
 * The interface thread calls select_dictionary repeatedly; each call may start a load or collect a
 * finished one from the channel the background thread fills. misspelled_ranges passes the words of
 * a text to check_word, which asks the verdict cache, then the accepted set, then the dictionary.
 * Selecting another language or rebuilding the accepted set empties the cache.
 */
#include "app/spell/spell_checker.h"

#include <chrono>
#include <system_error>

#include "app/base/background.h"
#include "app/base/log.h"
#include "app/base/text_case.h"
#include "engine/state/server_state.h"
#include "proto/text.h"

namespace tovra::spell {
namespace {

auto log() { return app::logger("tovra::spell"); }

// Closing without a message is what select_dictionary reads as a failed load.
void close_channel(LoadChannel& channel) {
  std::lock_guard lock(channel.mu);
  channel.closed = true;
}

}  // namespace

// The result refers to static storage, so the loader thread can keep using it after the caller
// returns.
const SpellLanguage& language_for(std::string_view code) {
  for (const SpellLanguage& row : LANGUAGES)
    if (row.code == code && code != "en-US") return row;
  return LANGUAGES[0];
}

void load_dictionary(const SpellLanguage& row, app::RepaintCallback repaint, std::shared_ptr<LoadChannel> channel) {
  const auto start = std::chrono::steady_clock::now();
  auto built = HunspellDictionary::build(row.affix, row.words);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log()->info("spellcheck: {} ready in {} ms", row.code, ms.count());
  {
    // Message and closed flag change under one lock, so the reader cannot see a closed channel
    // whose message is still to come.
    std::lock_guard lock(channel->mu);
    channel->message.emplace(std::move(built));
    channel->closed = true;
  }
  // Called after the outcome is stored and the lock released, so the repaint it asks for can find
  // the result. The callback may be empty.
  if (repaint) repaint();
}

bool select_dictionary(SpellChecker& checker, std::string_view code, const app::RepaintCallback& repaint) {
  const SpellLanguage& row = language_for(code);
  // The row's code is compared, not the requested one: going from "en-US" to "de" starts nothing,
  // as both use the first row. A Failed load is not tried again until the language changes.
  if (checker.language != row.code || std::holds_alternative<NotSelected>(checker.dictionary)) {
    checker.language = std::string(row.code);
    checker.verdicts.clear();
    auto channel = std::make_shared<LoadChannel>();
    // Replacing the state drops any earlier load. Its thread still shares the old channel and
    // finishes into it, but nobody reads that outcome.
    checker.dictionary = Loading{channel};
    try {
      // The row is captured by reference, which holds only because it lives in LANGUAGES; the
      // callback and channel are copied.
      app::start_background("tovra-spell", [&row, repaint, channel] { load_dictionary(row, repaint, channel); });
    } catch (const std::system_error&) {
      close_channel(*channel);
      checker.dictionary = Failed{};
    }
  }
  if (auto* loading = std::get_if<Loading>(&checker.dictionary)) {
    std::optional<Result<std::unique_ptr<HunspellDictionary>>> message;
    bool closed = false;
    {
      std::lock_guard lock(loading->channel->mu);
      // Moved into locals because assigning checker.dictionary below destroys the Loading state,
      // possibly along with the channel and its mutex.
      message = std::move(loading->channel->message);
      // A moved-from optional still holds a value, so it must be emptied or the message would look
      // unread.
      loading->channel->message.reset();
      closed = loading->channel->closed;
    }
    // The outer optional says that something arrived, the inner Result whether it is a dictionary.
    if (message && *message) {
      checker.dictionary = Ready{std::move(**message)};
    } else if (message) {
      log()->warn("spellcheck: couldn't read the {} dictionary: {}", row.code, message->message());
      checker.dictionary = Failed{};
    } else if (closed) {
      checker.dictionary = Failed{};
    }
  }
  return std::holds_alternative<Ready>(checker.dictionary);
}

// Names are split into segments, given ASCII apostrophes and lower-cased, the form check_word
// looks up: "Zyrqa O’Neil" adds "zyrqa" and "o'neil". The cache is emptied so that a word rejected
// earlier can now pass.
void accepted_words(SpellChecker& checker, const AcceptedInputs& inputs, const std::vector<std::string>& names) {
  if (checker.accepted_inputs == inputs) return;
  std::set<std::string> set(CHAT_WORDS.begin(), CHAT_WORDS.end());
  for (const std::string& name : names)
    for (const std::string& segment : word_segments(name)) set.insert(app::lower_case(normalize_apostrophes(segment)));
  checker.accepted = std::move(set);
  checker.accepted_inputs = inputs;
  checker.verdicts.clear();
}

void accepted_words(SpellChecker& checker, const state::ServerState* server, const std::vector<std::string>& user_words) {
  AcceptedInputs inputs;
  if (server) {
    inputs.server_key = server->key;
    inputs.members = server->members.size();
    inputs.roles = server->roles.size();
  }
  inputs.user_words = user_words.size();
  // Tested before the names are gathered, so a call with unchanged counts does not walk the member
  // list.
  if (checker.accepted_inputs == inputs) return;
  std::vector<std::string> names;
  if (server) {
    for (const auto& [id, member] : server->members) names.push_back(server->display_name(id));
    for (const auto& role : server->roles) names.push_back(role.name);
  }
  names.insert(names.end(), user_words.begin(), user_words.end());
  accepted_words(checker, inputs, names);
}

bool check_word(SpellChecker& checker, std::string_view word) {
  // The cache key keeps its case, while the accepted set is searched in lower case.
  const std::string key = normalize_apostrophes(word);
  if (auto it = checker.verdicts.find(key); it != checker.verdicts.end()) return it->second;
  const std::string lower = app::lower_case(key);
  // A possessive passes if its base is accepted: "Zyrqa's" becomes "zyrqa's", then "zyrqa".
  bool ok = checker.accepted.contains(lower) ||
            (lower.ends_with("'s") && checker.accepted.contains(lower.substr(0, lower.size() - 2)));
  if (!ok) {
    if (auto* ready = std::get_if<Ready>(&checker.dictionary))
      ok = ready->dictionary->spell(key);
    else
      ok = true;
  }
  // Checked before inserting, so the cache can reach kMaxVerdicts + 1 entries before it is dropped
  // whole.
  if (checker.verdicts.size() > kMaxVerdicts) checker.verdicts.clear();
  checker.verdicts.emplace(key, ok);
  return ok;
}

std::vector<WordRange> misspelled_ranges(SpellChecker& checker, std::string_view text, std::optional<std::size_t> cursor) {
  // Byte offset of every character, found in one walk: cutting each word out
  // by walking from the start made long drafts quadratic.
  std::vector<std::size_t> offset;
  offset.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    offset.push_back(pos);
    const std::size_t before = pos;
    // An undecodable byte counts as one character, and setting pos here makes sure the walk moves
    // on.
    if (!text::decode_utf8(text, pos)) pos = before + 1;
  }
  // The end entry serves a word that closes the text: "naïve" has offsets 0, 1, 2, 4, 5 and this
  // 6, so range {0, 5} cuts bytes 0 to 6.
  offset.push_back(text.size());
  std::vector<WordRange> out;
  for (const WordRange& r : word_ranges(text)) {
    // The cursor is a character index like the range ends, not a byte offset.
    if (cursor && r.second == *cursor) continue;
    if (!check_word(checker, text.substr(offset[r.first], offset[r.second] - offset[r.first]))) out.push_back(r);
  }
  return out;
}

// Compares with the last kept entry, since entries already moved out of `list` no longer hold
// their text. Only neighbours are merged: a, a, b, a gives a, b, a.
std::vector<std::string> trim_suggestions(std::vector<std::string> list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.size() && out.size() < kMaxSuggestions; ++i)
    if (out.empty() || list[i] != out.back()) out.push_back(std::move(list[i]));
  return out;
}

std::vector<std::string> suggestions(SpellChecker& checker, std::string_view word) {
  auto* ready = std::get_if<Ready>(&checker.dictionary);
  if (!ready) return {};
  const std::string key = normalize_apostrophes(word);
  // Measured in bytes after normalisation, so a typographic apostrophe counts as one byte, not
  // three.
  if (key.size() > kMaxSuggestionBytes) return {};
  return trim_suggestions(ready->dictionary->suggest(key));
}

}  // namespace tovra::spell
