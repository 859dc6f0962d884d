/*
 * Finds emoji in text, keeps room for them in a layout and paints them there afterwards. match_at
 * is the one recognizer: find_all, atlas_cell and recent_entry build on it, and text_runs turns
 * what find_all returns into placeholder runs. Once the text is laid out, glyph_rects gives the
 * squares that draw_emoji paints. The atlas reaches the screen in steps: drawing a built-in emoji
 * asks for it, prepare_atlas uploads the decoded image, and release_atlas_texture drops the
 * texture so that a later draw starts the decode again.
 */
#include "app/text/emoji_text.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "app/base/background.h"
#include "app/toolkit/imgui_scope.h"
#include "proto/text.h"

namespace tovra::emoji {
namespace {

constexpr char32_t kFe0f = 0xfe0f;
// A token has to close within this many characters, so a lone "<" in a long text does not cause a
// search to its end.
constexpr std::size_t kTokenWindow = 110;
constexpr std::size_t kLongestCandidate = 14;

// Set when draw_emoji had no atlas texture, cleared by take_atlas_waiting.
std::atomic<bool> g_atlas_waiting{false};

bool name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool id_char(char32_t c) { return name_char(c) || c == '-'; }

// "<:name:id>" or "<a:name:id>" at i.
std::optional<EmojiMatch> token_at(std::u32string_view chars, std::size_t i) {
  const std::u32string_view window = chars.substr(i, kTokenWindow);
  const std::size_t close = window.find(U'>');
  if (close == std::u32string_view::npos) return std::nullopt;
  // match_at calls this only with "<" at i, so `close` is at least 1 and the length cannot wrap.
  std::u32string_view inner = window.substr(1, close - 1);
  bool animated = false;
  if (inner.starts_with(U"a:")) {
    animated = true;
    inner.remove_prefix(2);
  } else if (inner.starts_with(U":")) {
    inner.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  const std::size_t colon = inner.find(U':');
  if (colon == std::u32string_view::npos) return std::nullopt;
  const std::u32string_view name = inner.substr(0, colon), id = inner.substr(colon + 1);
  if (name.size() < 2 || name.size() > 32 || !std::all_of(name.begin(), name.end(), name_char)) return std::nullopt;
  if (id.size() < 8 || id.size() > 80 || !std::all_of(id.begin(), id.end(), id_char)) return std::nullopt;
  // The count includes both angle brackets: "<:ab:12345678>" closes at index 13 and takes 14
  // characters.
  return EmojiMatch{close + 1, CustomGlyph{text::to_utf8(name), text::to_utf8(id), animated}};
}

std::string key_of(std::u32string_view s) {
  // Every "*" or digit in a text is looked up 14 times: written by hand, not
  // through the formatter.
  std::string out;
  // Room for five hexadecimal digits and a "-" per character, as in "1f44b-".
  out.reserve(s.size() * 6);
  for (char32_t c : s) {
    if (c == kFe0f) continue;
    if (!out.empty()) out += '-';
    char hex[8];
    int n = 0;
    // Digits come out lowest first and are written back in reverse: 0x2a stores "a", "2" and
    // appends "2a". Testing after the first digit lets zero yield "0", and eight places hold any
    // 32-bit value.
    do {
      hex[n++] = "0123456789abcdef"[c & 0xf];
      c >>= 4;
    } while (c != 0);
    while (n > 0) out += hex[--n];
  }
  return out;
}

ImTextureID gl_upload(const ColourImage& image) {
  // OpenGL calls need a current context. The null result makes prepare_atlas keep the image for
  // another try.
  if (!glfwGetCurrentContext()) return nullptr;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  if (tex == 0) return nullptr;
  GLint previous = 0;
  // The binding found here is put back after the upload, so code that relies on it is not
  // disturbed.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F /* GL_CLAMP_TO_EDGE */);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
  // A row of four-byte pixels is a multiple of four bytes, so this alignment expects no padding;
  // it is set because the value is context state that may have been changed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(image.width), GLsizei(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  // The texture's number travels inside the pointer-like ImTextureID; release_atlas_texture casts
  // it back to delete it.
  return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex));
}

bool g_released = false;  // the texture went with its context: decode again when needed

// The atlas texture; null until prepare_atlas uploaded it. The first call
// starts the decode, and a call after the texture was released starts it
// again.
ImTextureID atlas_texture() {
  static AtlasHolder* const holder = atlas().get();  // kept for the whole run
  if (holder->texture) return holder->texture;
  if (g_released) {
    bool waiting_image = false;
    {
      std::lock_guard lock(holder->mu);
      // A decoded image that still waits for its upload will do, so no second decode is started
      // for it.
      waiting_image = holder->image.has_value();
    }
    if (!waiting_image) {
      // Cleared before the start so that the draws of the next frames don't each start another
      // decode.
      g_released = false;
      try {
        app::start_background("tovra-emoji", [h = atlas()] { decode_atlas(*h, atlas_png()); });
      } catch (const std::system_error&) {
      }
    }
  }
  return nullptr;
}

}  // namespace

std::optional<EmojiMatch> match_at(const EmojiIndex& ix, std::u32string_view chars, std::size_t i) {
  if (i >= chars.size()) return std::nullopt;
  if (chars[i] == U'<') return token_at(chars, i);
  // Most characters of ordinary text leave here, before a key is built for each candidate length.
  if (!ix.starters.contains(chars[i])) return std::nullopt;
  const std::size_t left = chars.size() - i;
  // Longest first, so a sequence wins over its own beginning: a waving hand with a tone matches
  // "1f44b-1f3fd" at length 2 before "1f44b" is tried at length 1.
  for (std::size_t len = std::min(kLongestCandidate, left); len >= 1; --len) {
    const std::u32string_view cand = chars.substr(i, len);
    // key_of leaves out U+FE0F, so this candidate has the same key as the one without its last
    // character. That shorter one is tried later and takes the selector through `taken`.
    if (len > 1 && cand.back() == kFe0f) continue;
    const std::string key = key_of(cand);
    const auto found = ix.by_key.find(key);
    if (found == ix.by_key.end()) continue;
    const bool followed_by_fe0f = i + len < chars.size() && chars[i + len] == kFe0f;
    const bool has_fe0f = cand.find(kFe0f) != std::u32string_view::npos;
    // A single character listed as text by default becomes an emoji only with U+FE0F after it;
    // without it the character stays text.
    if (!followed_by_fe0f && !has_fe0f && key.find('-') == std::string::npos && ix.text_default.contains(key))
      return std::nullopt;
    // A lone ASCII character such as "1" stays text even before U+FE0F. Only a longer sequence
    // that begins with it can be an emoji.
    if (len == 1 && chars[i] < 0x80) return std::nullopt;
    // Selectors after the match belong to it; left behind, they would become stray characters in
    // the plain text that follows.
    std::size_t taken = len;
    while (i + taken < chars.size() && chars[i + taken] == kFe0f) ++taken;
    return EmojiMatch{taken, AtlasGlyph{found->second}};
  }
  return std::nullopt;
}

std::vector<FoundEmoji> find_all(const EmojiIndex& ix, std::u32string_view chars) {
  std::vector<FoundEmoji> out;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (auto m = match_at(ix, chars, i)) {
      out.push_back({i, *m});
      i += m->chars;
    } else {
      ++i;
    }
  }
  return out;
}

std::optional<std::uint16_t> atlas_cell(const EmojiIndex& ix, std::string_view text) {
  const std::u32string chars = text::to_code_points(text);
  const auto m = match_at(ix, chars, 0);
  // The match must cover the whole text, trailing U+FE0F included. An empty text has no match and
  // ends here too.
  if (!m || m->chars != chars.size()) return std::nullopt;
  if (const auto* a = std::get_if<AtlasGlyph>(&m->glyph)) return a->cell;
  return std::nullopt;
}

std::string custom_token(std::string_view name, std::string_view id, bool animated) {
  return fmt::format("{}{}:{}>", animated ? "<a:" : "<:", name, id);
}

std::optional<PickerEntry> recent_entry(const EmojiIndex& ix, std::span<const PickerEntry> custom,
                                        std::string_view text) {
  const std::u32string chars = text::to_code_points(text);
  const auto m = match_at(ix, chars, 0);
  if (!m) return std::nullopt;
  if (const auto* a = std::get_if<AtlasGlyph>(&m->glyph))
    return PickerEntry{std::string(text), std::string(text), *a};
  const auto& c = std::get<CustomGlyph>(m->glyph);
  // Compared by id alone; the label is still made from the name inside the token.
  const bool known = std::any_of(custom.begin(), custom.end(), [&](const PickerEntry& e) {
    const auto* g = std::get_if<CustomGlyph>(&e.glyph);
    return g && g->id == c.id;
  });
  if (!known) return std::nullopt;
  return PickerEntry{std::string(text), ":" + c.name + ":", c};
}

std::pair<app::TextFormat, app::TextFormat> placeholder_formats(float size) {
  const app::TextStyle style{size, app::Family::Proportional};
  return {app::TextFormat{style, 0, app::RunKind::EmojiBlank, app::VAlign::Centre},
          app::TextFormat{style, 0, app::RunKind::EmojiZero, app::VAlign::Centre}};
}

std::vector<app::TextRun> text_runs(std::string_view text, const app::TextFormat& plain, float emoji_size,
                                    std::vector<FoundEmoji>* found) {
  const std::u32string chars = text::to_code_points(text);
  std::vector<FoundEmoji> all = find_all(index(), chars);
  const auto [first, rest] = placeholder_formats(emoji_size * 1.375f);
  auto utf8 = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) text::append_utf8(out, chars[i]);
    return out;
  };
  std::vector<app::TextRun> runs;
  std::size_t at = 0;
  for (const FoundEmoji& f : all) {
    if (f.start > at) runs.push_back({utf8(at, f.start), plain});
    // The emoji's own characters stay in the runs, the first as the box and the others without
    // width. Positions in the layout therefore equal positions in the text, and a FoundEmoji's
    // start can go straight to glyph_rects.
    runs.push_back({utf8(f.start, f.start + 1), first});
    if (f.match.chars > 1) runs.push_back({utf8(f.start + 1, f.start + f.match.chars), rest});
    at = f.start + f.match.chars;
  }
  if (at < chars.size()) runs.push_back({utf8(at, chars.size()), plain});
  // Moved only here, because the loop above still reads `all`.
  if (found) *found = std::move(all);
  return runs;
}

std::vector<app::GlyphRect> glyph_rects(const std::vector<app::TextRow>& rows, std::span<const std::size_t> positions) {
  // Where each character is: (row, glyph), by walking the rows once.
  struct Spot {
    const app::TextRow* row;
    const app::LaidGlyph* glyph;
  };
  std::vector<Spot> spots;
  for (const auto& row : rows) {
    for (const auto& g : row.glyphs) spots.push_back({&row, &g});
    // A newline is a character without a glyph. Its empty spot keeps later positions right: in
    // "ab\nc" the "c" is position 3.
    if (row.ends_with_newline) spots.push_back({&row, nullptr});
  }
  std::vector<app::GlyphRect> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) {
    if (p >= spots.size() || !spots[p].glyph) {
      // The result stays parallel to `positions`, so the caller can pair the two by index.
      out.push_back({ImVec2(0, 0), ImVec2(0, 0)});
      continue;
    }
    const auto& row = *spots[p].row;
    const auto& g = *spots[p].glyph;
    // The side of the square is the glyph's advance, centred on the row's height. An advance of 20
    // gives an inset of 0.9 and a square of 18.2.
    const float s = g.advance, inset = 0.045f * s;
    const float x = row.x + g.x, cy = row.y + row.height / 2;
    out.push_back({ImVec2(x + inset, cy - s / 2 + inset), ImVec2(x + s - inset, cy + s / 2 - inset)});
  }
  return out;
}

void draw_emoji(ImDrawList* list, ImVec2 min, ImVec2 max, const EmojiGlyph& glyph, const TextureLookup& lookup,
                const EmojiIndex& ix) {
  if (const auto* c = std::get_if<CustomGlyph>(&glyph)) {
    // The lookup may be an empty function; calling it unchecked would throw. A null texture counts
    // as none as well, and the faint box is drawn instead.
    const auto tex = lookup ? lookup(c->id) : std::nullopt;
    if (tex && *tex) {
      list->AddImage(*tex, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
      return;
    }
    const float inset = 0.15f * (max.x - min.x);
    list->AddRectFilled(ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                        IM_COL32(255, 255, 255, 14), 4);  // white at 14 of 255, blended unmultiplied
    return;
  }
  const std::uint16_t cell = std::get<AtlasGlyph>(glyph).cell;
  const ImTextureID tex = atlas_texture();
  if (!tex) {
    g_atlas_waiting = true;
    return;
  }
  const float p = float(ix.cell), w = float(ix.cols) * p, h = float(ix.rows) * p;
  const float col = float(cell % ix.cols), row = float(cell / ix.cols);
  // Half a texel is cut off each edge so that linear filtering does not mix in the neighbouring
  // cells. With cells of 64 and 10 columns, cell 23 is column 3, row 2, and spans 192.5 to 255.5
  // across.
  const ImVec2 uv0((col * p + 0.5f) / w, (row * p + 0.5f) / h);
  const ImVec2 uv1(((col + 1) * p - 0.5f) / w, ((row + 1) * p - 0.5f) / h);
  // Opened before PrimReserve, because ImGui adds the reserved indices to the draw command that is
  // current then, and a command has one texture.
  const app::DrawTextureScope texture(list, tex);
  list->PrimReserve(6, 4);
  list->PrimWriteVtx(min, uv0, IM_COL32_WHITE);
  list->PrimWriteVtx(ImVec2(max.x, min.y), ImVec2(uv1.x, uv0.y), IM_COL32_WHITE);
  list->PrimWriteVtx(ImVec2(min.x, max.y), ImVec2(uv0.x, uv1.y), IM_COL32_WHITE);
  list->PrimWriteVtx(max, uv1, IM_COL32_WHITE);
  // Each vertex write advances _VtxCurrentIdx, so the first corner is four back. The corners are
  // top-left, top-right, bottom-left and bottom-right, and the two triangles share the edge from 1
  // to 2.
  const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx - 4);
  for (int k : {0, 1, 2, 2, 1, 3}) list->PrimWriteIdx(ImDrawIdx(base + k));
}

void prepare_atlas(const AtlasUploader& upload) {
  AtlasHolder* holder = started_atlas();
  if (!holder || holder->texture) return;
  std::optional<ColourImage> image;
  {
    std::lock_guard lock(holder->mu);
    // The image is taken out under the lock and uploaded after it, so the decoding thread never
    // waits for OpenGL. The reset is needed because a moved-from optional still reports a value.
    image = std::move(holder->image);
    holder->image.reset();
  }
  if (!image) return;
  ImTextureID tex = upload ? upload(*image) : gl_upload(*image);
  if (!tex) {
    // No context to upload into: keep the image for a later frame.
    std::lock_guard lock(holder->mu);
    // An image that arrived in the meantime is kept in preference to this one.
    if (!holder->image) holder->image = std::move(image);
    return;
  }
  holder->texture = tex;
}

void release_atlas_texture() {
  AtlasHolder* holder = started_atlas();
  if (!holder || !holder->texture) return;
  if (glfwGetCurrentContext()) {
    const GLuint tex = GLuint(reinterpret_cast<std::intptr_t>(holder->texture));
    glDeleteTextures(1, &tex);
  }
  // Forgotten even without a current context, since the number means nothing in a later one;
  // g_released then lets the next draw start a decode.
  holder->texture = nullptr;
  g_released = true;
}

// Reads and clears in one step, so a draw that sets the flag in between is not lost.
bool take_atlas_waiting() { return g_atlas_waiting.exchange(false); }

}  // namespace tovra::emoji
