// The composer's spelling pass over a 4,000-character draft, as every frame
// runs it: cold (empty verdict cache, every word asked of the dictionary)
// and cached (every verdict remembered). Printed in microseconds per frame
// beside the word splitting alone (the floor of any pass) and a 60 Hz
// frame's 16,667 us.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "app/spell/spell_checker.h"
#include "bench/timing.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

// Chat-like text: common words, some misspelled, a link, a name, code.
std::string draft(std::size_t chars) {
  const char* words[] = {"the",   "quick",  "brown", "fox",  "jumps", "over",    "lazy",     "dog",     "teh",
                         "recieve", "definately", "tomorrow", "meeting", "lol", "don’t", "we're", "naïve", "café",
                         "Zyrqa's", "https://example.org/some/path", "`code here`", "and", "with", "because",
                         "wierd", "seperate", "brb", "really", "something", "anyway"};
  std::mt19937 rng(11);
  std::string out;
  while (out.size() < chars) {
    out += words[rng() % (sizeof words / sizeof *words)];
    out += (rng() % 12 == 0) ? ". " : " ";
  }
  out.resize(chars);
  return out;
}

}  // namespace

int main() {
  spell::SpellChecker checker;
  const auto t0 = Clock::now();
  while (!spell::select_dictionary(checker, "en-US", nullptr))
    if (std::holds_alternative<spell::Failed>(checker.dictionary)) return 1;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  spell::accepted_words(checker, spell::AcceptedInputs{"k", 1, 0, 0}, {"Zyrqa"});

  const std::string text = draft(4000);
  const std::size_t words = spell::word_ranges(text).size();
  std::size_t flagged = 0;
  const double split = bench::micros_per_call(200, [&] { flagged += spell::word_ranges(text).size(); });
  const double cold = bench::micros_per_call(50, [&] {
    checker.verdicts.clear();
    flagged += spell::misspelled_ranges(checker, text, text.size()).size();
  });
  const double cached = bench::micros_per_call(200, [&] { flagged += spell::misspelled_ranges(checker, text, text.size()).size(); });
  std::printf("en-US dictionary load:     %9.1f ms\n", load_ms);
  std::printf("draft: 4,000 characters, %zu words checked\n", words);
  std::printf("spelling pass, cold:       %9.1f us/frame\n", cold);
  std::printf("spelling pass, cached:     %9.1f us/frame\n", cached);
  std::printf("word splitting alone:      %9.1f us/frame   (a 60 Hz frame: 16,667 us)\n", split);
  std::printf("(%zu ranges over all frames)\n", flagged);
}
