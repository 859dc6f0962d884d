/*
 * Offers emoji for a shortcode being typed and turns finished shortcodes into emoji. emoji_query
 * finds the query at the end of the text, and both suggestions and apply_emoji_suggestion start
 * from it, so a row is offered and applied under the same rule. expand_emoji_shortcodes is a
 * separate pass over the whole text that tries the server's emoji before the built-in ones. Both
 * paths choose the skin tone through tone_text.
 */
#include "app/text/emoji_suggest.h"

#include <algorithm>

#include "app/base/text_case.h"
#include "proto/text.h"

namespace tovra::chat {
namespace {

bool code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
         c == '-';
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The character that ends at byte `end`.
char32_t char_before(std::string_view text, std::size_t end) {
  // Steps back over up to three continuation bytes, then over the lead byte: for "é" (c3 a9) and
  // end 2, start goes 2, 1, 0. Bytes that don't decode to exactly `end` give U+FFFD, which is not
  // white space, so a colon after them starts no query.
  std::size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xc0) == 0x80 && end - start < 3) --start;
  if (start > 0) --start;
  std::size_t pos = start;
  auto c = text::decode_utf8(text, pos);
  return c && pos == end ? *c : U'\uFFFD';
}

}  // namespace

std::optional<EmojiQuery> emoji_query(std::string_view text) {
  // Only the last colon counts. In ":wave:" it follows "e", so a finished shortcode offers nothing
  // more.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (colon > 0 && !white_space(char_before(text, colon))) return std::nullopt;
  const std::string_view rest = text.substr(colon + 1);
  if (rest.size() < 2 || rest.size() > 32 || !std::all_of(rest.begin(), rest.end(), code_char)) return std::nullopt;
  return EmojiQuery{colon, ascii_lower(rest)};
}

void apply_emoji_suggestion(std::string& text, std::string_view insert) {
  const auto q = emoji_query(text);
  if (!q) return;
  // Drops the colon and the query together: "hi :wa" is cut to "hi " before the emoji and the
  // space are added.
  text.resize(q->start);
  text += insert;
  text += ' ';
}

std::string expand_emoji_shortcodes(const state::ServerState& server, std::string_view text, std::uint8_t tone,
                                    const emoji::EmojiIndex& ix) {
  if (text.find(':') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool code = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '`') {
      // A run of three backquotes flips this three times, which ends like one flip, so fences
      // count as code too.
      code = !code;
      out += c;
      ++i;
      continue;
    }
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t close = text.find(':', i + 1);
    const std::string_view name =
        close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
    const bool valid = !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), code_char);
    // A colon right after "<" or "<a" belongs to a custom token already in the text; expanding its
    // name would put a token inside a token.
    const bool in_token = out.ends_with("<") || out.ends_with("<a");
    if (!valid || code || in_token) {
      // Only this colon is copied, so the next one is still tried as an opener: in "10:30 :wave:"
      // the name "30 " fails on its space, then ":wave:" is found.
      out += ':';
      ++i;
      continue;
    }
    const auto& emojis = server.info.emojis;
    const auto custom = std::find_if(emojis.begin(), emojis.end(), [&](const CustomEmoji& e) { return e.name == name; });
    if (custom != emojis.end()) {
      out += emoji::custom_token(custom->name, custom->id, custom->animated);
      i = close + 1;
      continue;
    }
    if (const auto found = ix.by_shortcode.find(ascii_lower(name)); found != ix.by_shortcode.end()) {
      out += emoji::tone_text(ix.item(found->second), tone);
      i = close + 1;
      continue;
    }
    out += ':';
    ++i;
  }
  return out;
}

}  // namespace tovra::chat

namespace tovra::emoji {

const std::string& tone_text(const Item& item, std::uint8_t tone) {
  // Tones count from 1 and the list from 0, so tone 3 reads t[2]; the size check guards that
  // index.
  if (tone >= 1 && tone <= 5 && item.t.size() == 5) return item.t[tone - 1].first;
  return item.e;
}

std::optional<PickerEntry> item_with_tone(std::uint8_t tone, const Item& item, const EmojiIndex& ix) {
  const std::string& text = tone_text(item, tone);
  auto cell = atlas_cell(ix, text);
  // Without a cell for the toned text the plain glyph is shown, while the entry still inserts the
  // toned text.
  if (!cell) cell = atlas_cell(ix, item.e);
  if (!cell) return std::nullopt;
  return PickerEntry{text, item.s.empty() ? item.n : ":" + item.s.front() + ":", AtlasGlyph{*cell}};
}

std::vector<chat::Suggestion> suggestions(const state::ServerState& server, std::string_view text, std::uint8_t tone,
                                          const EmojiIndex& ix) {
  const auto q = chat::emoji_query(text);
  if (!q) return {};
  std::vector<chat::Suggestion> out;
  for (const auto& e : server.info.emojis) {
    if (app::lower_case(e.name).find(q->query) == std::string::npos) continue;
    chat::Suggestion s;
    s.insert = custom_token(e.name, e.id, e.animated);
    s.label = ":" + e.name + ":";
    s.glyph = CustomGlyph{e.name, e.id, e.animated};
    out.push_back(std::move(s));
    // Eight matching custom emoji fill the list, and the built-in ones are then not searched.
    if (out.size() == 8) return out;
  }
  struct Ranked {
    int kind;
    std::size_t length;
    chat::Suggestion row;
  };
  std::vector<Ranked> built_in;
  for (const auto& g : ix.groups)
    for (const auto& item : g.items) {
      const std::string* best = nullptr;
      // 2 is worse than either real kind, so the first hit is taken before `best` is dereferenced.
      int best_kind = 2;
      for (const auto& code : item.s) {
        const std::size_t at = code.find(q->query);
        if (at == std::string::npos) continue;
        const int kind = at == 0 ? 0 : 1;
        if (kind < best_kind || (kind == best_kind && code.size() < best->size())) {
          best = &code;
          best_kind = kind;
        }
      }
      if (!best) continue;
      const std::string& variant = tone_text(item, tone);
      const auto cell = atlas_cell(ix, variant);
      if (!cell) continue;
      chat::Suggestion s;
      s.insert = variant;
      s.label = ":" + *best + ":";
      s.glyph = AtlasGlyph{*cell};
      built_in.push_back({best_kind, best->size(), std::move(s)});
    }
  // Matches at the start of a code come first, then shorter codes; the stable sort leaves ties in
  // index order.
  std::stable_sort(built_in.begin(), built_in.end(), [](const Ranked& a, const Ranked& b) {
    return std::pair(a.kind, a.length) < std::pair(b.kind, b.length);
  });
  for (auto& r : built_in) {
    if (out.size() == 8) break;
    out.push_back(std::move(r.row));
  }
  return out;
}

}  // namespace tovra::emoji
