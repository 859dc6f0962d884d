#pragma once
// The spelling languages the client carries, with their Hunspell texts built
// into the program, and the chat words every language accepts.
#include <array>
#include <string_view>

namespace tovra::spell {

struct SpellLanguage {
  std::string_view code;
  std::string_view display_name;
  std::string_view affix;  // Hunspell affix file, UTF-8
  std::string_view words;  // Hunspell word list; its first line is the entry count
};

// en-US, en-GB, es, fr, in this order.
extern const std::array<SpellLanguage, 4> LANGUAGES;

// The words accepted in every language (plain ASCII apostrophes).
extern const std::array<std::string_view, 66> CHAT_WORDS;

}  // namespace tovra::spell
