#pragma once
// One Hunspell dictionary built from an affix text and a word list held in
// memory. Hunspell opens files by path, so the texts are handed to it as
// anonymous memory files (/proc/self/fd/N), closed once it has read them.
//
// Hunspell reports no parse errors through its interface (it skips what it
// cannot read), so the texts are checked first: the word list must start
// with its entry count and every table of the affix file (PFX, SFX, REP,
// MAP, ICONV, OCONV, ...) must hold the number of well-formed lines its
// header announces. A fault becomes a text naming the line.
//
// Thread: built on any thread; afterwards used from one thread at a time.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "proto/result.h"

class Hunspell;

namespace tovra::spell {

class HunspellDictionary {
 public:
  static Result<std::unique_ptr<HunspellDictionary>> build(std::string_view affix, std::string_view words);
  ~HunspellDictionary();

  bool spell(const std::string& word);
  std::vector<std::string> suggest(const std::string& word);

 private:
  explicit HunspellDictionary(std::unique_ptr<Hunspell> h);
  std::unique_ptr<Hunspell> hunspell_;
};

// The checks `build` makes, on their own: an empty result when the texts are
// well formed, else the fault.
Result<void> check_affix_text(std::string_view affix);
Result<void> check_word_list(std::string_view words);

}  // namespace tovra::spell
