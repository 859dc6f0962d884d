/*
 * Builds a small emoji index in three stages, each calling the one before: a raw record filled in
 * by hand, the same record written out as JSON, and the index that the real loader makes from that
 * JSON. Tests can enter at whichever stage they need. The first two build a new value on every
 * call, while the loaded index is made once and shared.
 */
#pragma once
// A small emoji index for the tests: a few items of each of the nine
// groups, chosen for the cases the tests walk (the "sm" and "cat"
// shortcodes, a toned wave and clap, text-presentation characters, a keycap,
// a flag), and atlas keys padded to 3720 so the atlas has 64 × 59 cells.
#include <set>
#include <string>

#include "app/text/emoji_index.h"

namespace tovra::test {

inline emoji::RawIndex emoji_fixture_raw() {
  using emoji::RawGroup;
  using emoji::RawItem;
  // Pairs each skin-tone variant's text with its atlas key, so `mods` and `keys` must stay in the
  // same order. For the wave, i = 0 gives the base text followed by U+1F3FB, and the key
  // "1f44b-1f3fb".
  auto toned = [](std::string base, std::string key) {
    std::vector<std::pair<std::string, std::string>> t;
    const char* mods[] = {"\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF"};
    const char* keys[] = {"1f3fb", "1f3fc", "1f3fd", "1f3fe", "1f3ff"};
    for (int i = 0; i < 5; ++i) t.emplace_back(base + mods[i], key + "-" + keys[i]);
    return t;
  };
  emoji::RawIndex r;
  r.cell = 48;
  r.cols = 64;
  r.text_default = {"a9", "2764", "23"};
  // Two items share the shortcode "cat" and one has no shortcodes at all, so a shortcode neither
  // identifies a single item nor is sure to exist.
  r.groups = {
      RawGroup{"Smileys & Emotion",
               {
                   RawItem{"😄", "grinning face with smiling eyes", "1f604", {"smile", "grinning_face_with_smiling_eyes"}, {}},
                   RawItem{"😃", "grinning face with big eyes", "1f603", {"smiley"}, {}},
                   RawItem{"😏", "smirking face", "1f60f", {"smirk"}, {}},
                   RawItem{"😈", "smiling face with horns", "1f608", {"smiling_imp"}, {}},
                   RawItem{"😸", "grinning cat with smiling eyes", "1f638", {"smile_cat"}, {}},
                   RawItem{"😹", "cat with tears of joy", "1f639", {"joy_cat"}, {}},
                   RawItem{"😺", "grinning cat", "1f63a", {"smiley_cat"}, {}},
                   RawItem{"😼", "cat with wry smile", "1f63c", {"smirk_cat"}, {}},
               }},
      RawGroup{"People & Body",
               {
                   RawItem{"👋", "waving hand", "1f44b", {"wave"}, toned("👋", "1f44b")},
                   RawItem{"👍\uFE0F", "thumbs up", "1f44d", {"+1", "thumbsup"}, {}},
                   RawItem{"👏", "clapping hands", "1f44f", {"clap"}, toned("👏", "1f44f")},
                   RawItem{"🏃\u200D♀\uFE0F", "woman running", "1f3c3-200d-2640", {"woman_running"}, {}},
               }},
      RawGroup{"Animals & Nature",
               {
                   RawItem{"🐱", "cat face", "1f431", {"cat", "cat_face"}, {}},
                   RawItem{"🐈\uFE0F", "cat", "1f408", {"cat", "cat2"}, {}},
               }},
      RawGroup{"Food & Drink", {RawItem{"🍇", "grapes", "1f347", {"grapes"}, {}}}},
      RawGroup{"Activities", {RawItem{"🎃", "jack-o-lantern", "1f383", {"jack_o_lantern"}, {}}}},
      RawGroup{"Travel & Places", {RawItem{"🌍", "globe showing Europe-Africa", "1f30d", {"earth_africa"}, {}}}},
      RawGroup{"Objects",
               {
                   RawItem{"🚬", "cigarette", "1f6ac", {"smoking"}, {}},
                   RawItem{"🌋", "volcano", "1f30b", {"volcano", "campfire_big"}, {}},
                   RawItem{"🎆", "fireworks", "1f386", {"fireworks"}, {}},
                   RawItem{"🪔", "diya fire lamp", "1fa94", {"diya_lamp"}, {}},
                   RawItem{"🚒", "fire engine", "1f692", {"fire_engine"}, {}},
                   RawItem{"🧯", "fire extinguisher", "1f9ef", {"fire_extinguisher"}, {}},
                   RawItem{"🔥", "fire", "1f525", {"fire", "flame"}, {}},
               }},
      RawGroup{"Symbols",
               {
                   RawItem{"©\uFE0F", "copyright", "a9", {"copyright"}, {}},
                   RawItem{"#\uFE0F\u20E3", "keycap: #", "23-20e3", {"hash"}, {}},
                   RawItem{"❤\uFE0F", "red heart", "2764", {"heart"}, {}},
                   RawItem{"😾", "no shortcodes", "1f63e", {}, {}},
               }},
      RawGroup{"Flags",
               {
                   RawItem{"🏁", "chequered flag", "1f3c1", {"checkered_flag"}, {}},
                   RawItem{"🇯🇵", "flag: Japan", "1f1ef-1f1f5", {"jp", "japan"}, {}},
               }},
  };
  // A set, so that a key named twice counts once towards the total and the list comes out in
  // ascending byte order.
  std::set<std::string> files;
  for (const auto& g : r.groups)
    for (const auto& item : g.items) {
      files.insert(item.k);
      for (const auto& [text, key] : item.t) files.insert(key);
    }
  // Pictures that no item names: a regional indicator, the woman running
  // with her selector kept, a heart with one, and a key whose stripped form
  // sorts after it.
  for (const char* k : {"1f1e6", "1f1ef", "1f1f5", "1f3c3-200d-2640-fe0f", "2764-fe0f", "1f3c3-fe0f-ff", "1f3c3-ff"})
    files.insert(k);
  // The woman running stays an item, but her own key now has no entry; only the form ending in
  // "-fe0f" is left. This has to come after the loop that inserts item keys and before the
  // padding, which then makes up the count.
  files.erase("1f3c3-200d-2640");
  // Padding keys run "f00000", "f00001" and so on. They sort after the real keys, which start with
  // a digit or "a", so they neither collide with them nor shift their positions. With 64 columns,
  // 3720 keys fill 58 rows and put 8 in a 59th.
  for (int i = 0; files.size() < 3720; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%05x", i);
    files.insert(buf);
  }
  r.files.assign(files.begin(), files.end());
  return r;
}

inline std::string emoji_fixture_text() {
  json::Writer w(1 << 16);
  json::write_record(w, emoji_fixture_raw());
  return w.take();
}

// Loaded on the first call and kept until the program ends, so callers may hold the reference. A
// fixture that the loader rejects aborts the whole test program instead of failing one test.
inline const emoji::EmojiIndex& emoji_fixture() {
  static const emoji::EmojiIndex ix = [] {
    auto r = emoji::load_index(emoji_fixture_text());
    if (!r) std::abort();
    return std::move(r).value();
  }();
  return ix;
}

}  // namespace tovra::test
