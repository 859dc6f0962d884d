/*
 * Ties the dictionary texts linked into the program to the language rows that language_for
 * searches, and holds the words that seed every accepted set.
 */
#include "app/spell/spell_languages.h"

#include <cstdint>

extern "C" {
// Each text is a pair of symbols, its bytes and its length. C linkage keeps the names unmangled so
// they match the linked data.
#define TOVRA_DICT(name)                       \
  extern const char tovra_dict_##name[];        \
  extern const std::uint64_t tovra_dict_##name##_size;
TOVRA_DICT(en_us_aff)
TOVRA_DICT(en_us_dic)
TOVRA_DICT(en_gb_aff)
TOVRA_DICT(en_gb_dic)
TOVRA_DICT(es_aff)
TOVRA_DICT(es_dic)
TOVRA_DICT(fr_aff)
TOVRA_DICT(fr_dic)
#undef TOVRA_DICT
}

namespace tovra::spell {
namespace {

// The length comes from the size symbol, so the text needs no closing zero. It is read at
// start-up, so static initialisers elsewhere must not rely on LANGUAGES.
#define TOVRA_TEXT(name) std::string_view(tovra_dict_##name, tovra_dict_##name##_size)

}  // namespace

// The first row must stay en-US: language_for falls back to it by position.
const std::array<SpellLanguage, 4> LANGUAGES = {{
    {"en-US", "English (United States)", TOVRA_TEXT(en_us_aff), TOVRA_TEXT(en_us_dic)},
    {"en-GB", "English (United Kingdom)", TOVRA_TEXT(en_gb_aff), TOVRA_TEXT(en_gb_dic)},
    {"es", "Español", TOVRA_TEXT(es_aff), TOVRA_TEXT(es_dic)},
    {"fr", "Français", TOVRA_TEXT(fr_aff), TOVRA_TEXT(fr_dic)},
}};

// Entries must be lower case with ASCII apostrophes, because check_word converts a word to that
// form before looking it up. The array size must follow the list: too small does not compile, too
// large leaves empty words.
const std::array<std::string_view, 66> CHAT_WORDS = {
    "afk",   "ain't", "bc",    "brb",   "btw",   "cuz",     "dm",    "dms",   "dunno", "emote", "emotes",
    "ez",    "fyi",   "gg",    "ggs",   "gif",   "gifs",    "giphy", "gimme", "gl",    "glhf",  "gonna",
    "gotta", "hf",    "hmu",   "idc",   "idk",   "ikr",     "imho",  "imo",   "tovra", "irl",   "jk",
    "kinda", "lemme", "lmao",  "lmfao", "lmk",   "lol",     "nah",   "ngl",   "noob",  "np",    "nvm",
    "omg",   "omfg",  "pls",   "plz",   "pog",   "poggers", "rn",    "rofl",  "smh",   "tbh",   "tho",
    "thx",   "ty",    "wanna", "wp",    "wtf",   "xd",      "y'all", "ya",    "yea",   "yeah",  "yep",
};

}  // namespace tovra::spell
