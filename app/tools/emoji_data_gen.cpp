// tovra-emoji-data: writes the client's built-in emoji index (JSON) and atlas
// (PNG) from the Unicode emoji data, a shortcode list and a colour emoji
// font. Same inputs, same bytes: everything is walked in a fixed order and
// the PNG carries no time.
//
// Usage: tovra-emoji-data EMOJI-TEST EMOJI-DATA SHORTCODES.json FONT INDEX-OUT ATLAS-OUT
//
// Items are the fully-qualified emoji of every group but "Component"; a
// toned emoji becomes a tone pair of its base when the base has all five
// tones, else it is only a picture in the atlas. Every cell is rendered by
// shaping the emoji with HarfBuzz and drawing the colour bitmaps FreeType
// gives, scaled into a 48-pixel square.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/text/emoji_records.h"
#include "proto/json_value.h"
#include "proto/text.h"

namespace {

using tovra::emoji::RawGroup;
using tovra::emoji::RawIndex;
using tovra::emoji::RawItem;
using tovra::text::to_utf8;

constexpr std::uint32_t kCell = 48;
constexpr std::uint32_t kCols = 64;
constexpr char32_t kFe0f = 0xfe0f;

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string key_of(const std::u32string& s) {
  std::string out;
  char buf[16];
  for (char32_t c : s) {
    if (c == kFe0f) continue;
    std::snprintf(buf, sizeof buf, "%x", unsigned(c));
    if (!out.empty()) out += '-';
    out += buf;
  }
  return out;
}

bool is_tone(char32_t c) { return c >= 0x1f3fb && c <= 0x1f3ff; }

struct Line {
  std::u32string cps;
  std::string name;
  std::string group;
};

// The fully-qualified lines of emoji-test.txt, in file order.
std::vector<Line> read_test(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.rfind("# group: ", 0) == 0) {
      group = line.substr(9);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const auto semi = line.find(';');
    const auto hash = line.find('#');
    if (semi == std::string::npos || hash == std::string::npos) continue;
    if (line.substr(semi, hash - semi).find("fully-qualified") == std::string::npos) continue;
    Line l;
    std::istringstream cps(line.substr(0, semi));
    std::string hex;
    while (cps >> hex) l.cps += char32_t(std::stoul(hex, nullptr, 16));
    // "# 😀 E1.0 grinning face": the name follows the version.
    std::istringstream rest(line.substr(hash + 1));
    std::string emoji, version;
    rest >> emoji >> version;
    std::getline(rest, l.name);
    l.name.erase(0, l.name.find_first_not_of(' '));
    l.group = group;
    out.push_back(std::move(l));
  }
  return out;
}

// Code points with a property in emoji-data.txt.
std::set<char32_t> read_property(const std::string& text, const std::string& property) {
  std::set<char32_t> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string prop = line.substr(semi + 1, line.find('#') - semi - 1);
    prop.erase(0, prop.find_first_not_of(' '));
    prop.erase(prop.find_last_not_of(' ') + 1);
    if (prop != property) continue;
    const std::string range = line.substr(0, semi);
    const auto dots = range.find("..");
    const char32_t lo = char32_t(std::stoul(range.substr(0, dots), nullptr, 16));
    const char32_t hi = dots == std::string::npos ? lo : char32_t(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (char32_t c = lo; c <= hi; ++c) out.insert(c);
  }
  return out;
}

// Shortcodes as the index keeps them: lower case, only [a-z0-9_+-], 1 to 54
// characters, no repeats, at most five.
std::vector<std::string> clean_shortcodes(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (std::string c : raw) {
    std::transform(c.begin(), c.end(), c.begin(), [](unsigned char x) { return char(std::tolower(x)); });
    const bool ok = !c.empty() && c.size() <= 54 && std::all_of(c.begin(), c.end(), [](unsigned char x) {
      return (x >= 'a' && x <= 'z') || (x >= '0' && x <= '9') || x == '_' || x == '+' || x == '-';
    });
    if (ok && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    if (out.size() == 5) break;
  }
  return out;
}

std::map<std::string, std::vector<std::string>> read_shortcodes(const std::string& text) {
  tovra::json::Reader reader(text);
  tovra::json::Value v;
  if (auto s = reader.read_value(v); !s) {
    std::cerr << "shortcodes: " << s.error().text() << "\n";
    std::exit(1);
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& m : v.members()) {
    std::vector<std::string> codes;
    for (const auto& c : m.value.items()) codes.emplace_back(c.as_text());
    out.emplace(std::string(m.key), std::move(codes));
  }
  return out;
}

// ---- pictures --------------------------------------------------------------

// Premultiplied float RGBA.
struct Canvas {
  int w = 0, h = 0;
  std::vector<float> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4, 0.0f) {}
  float* at(int x, int y) { return &px[(std::size_t(y) * w + x) * 4]; }
};

// Box-filter resampling along one axis: each output pixel averages the input
// it covers, partial pixels weighted by their share.
Canvas resample_x(const Canvas& src, int dw) {
  Canvas out(dw, src.h);
  const double scale = double(src.w) / dw;
  for (int x = 0; x < dw; ++x) {
    const double a = x * scale, b = (x + 1) * scale;
    for (int sx = int(a); sx < src.w && sx < b; ++sx) {
      const double wgt = (std::min<double>(b, sx + 1) - std::max<double>(a, sx)) / scale;
      for (int y = 0; y < src.h; ++y)
        for (int c = 0; c < 4; ++c) out.at(x, y)[c] += float(wgt) * src.px[(std::size_t(y) * src.w + sx) * 4 + c];
    }
  }
  return out;
}

Canvas transpose(const Canvas& src) {
  Canvas out(src.h, src.w);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) std::memcpy(out.at(y, x), &src.px[(std::size_t(y) * src.w + x) * 4], 16);
  return out;
}

Canvas resample(const Canvas& src, int dw, int dh) {
  return transpose(resample_x(transpose(resample_x(src, dw)), dh));
}

class Renderer {
 public:
  explicit Renderer(const char* font) {
    if (FT_Init_FreeType(&ft_) || FT_New_Face(ft_, font, 0, &face_)) {
      std::cerr << "cannot open " << font << "\n";
      std::exit(1);
    }
    if (face_->num_fixed_sizes > 0) FT_Select_Size(face_, 0);
    else FT_Set_Pixel_Sizes(face_, 0, 109);
    hb_ = hb_ft_font_create_referenced(face_);
  }
  ~Renderer() {
    hb_font_destroy(hb_);
    FT_Done_Face(face_);
    FT_Done_FreeType(ft_);
  }

  // The emoji's picture scaled into a kCell square, centred; false when the
  // font drew nothing.
  bool render(const std::u32string& text, std::uint8_t* cell_rgba, std::size_t stride) {
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(text.data()), int(text.size()), 0,
                        int(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(hb_, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    // Each glyph's bitmap, side by side (a sequence the font lacks shows its parts).
    std::vector<Canvas> parts;
    for (unsigned i = 0; i < n; ++i) {
      if (info[i].codepoint == 0) continue;
      if (FT_Load_Glyph(face_, info[i].codepoint, FT_LOAD_COLOR)) continue;
      if (FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL)) continue;
      const FT_Bitmap& bm = face_->glyph->bitmap;
      if (bm.width == 0 || bm.rows == 0) continue;
      Canvas c(int(bm.width), int(bm.rows));
      for (unsigned y = 0; y < bm.rows; ++y)
        for (unsigned x = 0; x < bm.width; ++x) {
          const std::uint8_t* p = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
          float* o = c.at(int(x), int(y));
          if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
            o[0] = p[x * 4 + 2] / 255.0f;
            o[1] = p[x * 4 + 1] / 255.0f;
            o[2] = p[x * 4 + 0] / 255.0f;
            o[3] = p[x * 4 + 3] / 255.0f;
          } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            o[0] = o[1] = o[2] = o[3] = p[x] / 255.0f;
          }
        }
      parts.push_back(std::move(c));
    }
    hb_buffer_destroy(buf);
    if (parts.empty()) return false;
    int w = 0, h = 0;
    for (const auto& p : parts) {
      w += p.w;
      h = std::max(h, p.h);
    }
    Canvas all(w, h);
    int x0 = 0;
    for (const auto& p : parts) {
      const int y0 = (h - p.h) / 2;
      for (int y = 0; y < p.h; ++y)
        std::memcpy(all.at(x0, y0 + y), &p.px[std::size_t(y) * p.w * 4], std::size_t(p.w) * 16);
      x0 += p.w;
    }
    const double scale = double(kCell) / std::max(w, h);
    const int dw = std::max(1, int(std::lround(w * scale))), dh = std::max(1, int(std::lround(h * scale)));
    const Canvas small = resample(all, dw, dh);
    const int ox = (int(kCell) - dw) / 2, oy = (int(kCell) - dh) / 2;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        const float* p = &small.px[(std::size_t(y) * dw + x) * 4];
        std::uint8_t* o = cell_rgba + std::size_t(oy + y) * stride + std::size_t(ox + x) * 4;
        const float a = std::clamp(p[3], 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) {
          const float v = a > 0 ? std::clamp(p[c] / a, 0.0f, 1.0f) : 0.0f;
          o[c] = std::uint8_t(std::lround(v * 255));
        }
        o[3] = std::uint8_t(std::lround(a * 255));
      }
    return true;
  }

 private:
  FT_Library ft_ = nullptr;
  FT_Face face_ = nullptr;
  hb_font_t* hb_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: tovra-emoji-data EMOJI-TEST EMOJI-DATA SHORTCODES.json FONT INDEX-OUT ATLAS-OUT\n";
    return 2;
  }
  const std::vector<Line> lines = read_test(read_all(argv[1]));
  const std::string data = read_all(argv[2]);
  const std::set<char32_t> emoji_prop = read_property(data, "Emoji");
  const std::set<char32_t> presentation = read_property(data, "Emoji_Presentation");
  const auto shortcodes = read_shortcodes(read_all(argv[3]));

  // Every picture: the fully-qualified text of each key, and the regional
  // indicator letters that flags are made of.
  std::map<std::string, std::u32string> pictures;
  for (const auto& l : lines) pictures.try_emplace(key_of(l.cps), l.cps);
  for (char32_t c = 0x1f1e6; c <= 0x1f1ff; ++c) pictures.try_emplace(key_of(std::u32string(1, c)), std::u32string(1, c));

  RawIndex ix;
  ix.cell = kCell;
  ix.cols = kCols;
  for (const auto& [key, text] : pictures) ix.files.push_back(key);  // map order: sorted, unique
  // Single code points that show as text unless a selector follows.
  for (const auto& [key, text] : pictures) {
    if (key.find('-') != std::string::npos) continue;
    const char32_t c = char32_t(std::stoul(key, nullptr, 16));
    if (emoji_prop.count(c) && !presentation.count(c)) ix.text_default.push_back(key);
  }

  // Items, and the tones of each base found by removing one tone throughout.
  std::map<std::string, std::array<std::pair<std::string, std::string>, 5>> tones;
  std::map<std::string, int> tone_count;
  for (const auto& l : lines) {
    std::set<char32_t> used;
    std::u32string base;
    for (char32_t c : l.cps)
      if (is_tone(c)) used.insert(c);
      else base += c;
    if (used.size() != 1) continue;
    const std::string base_key = key_of(base);
    const int t = int(*used.begin() - 0x1f3fb);
    auto& slot = tones[base_key][std::size_t(t)];
    if (slot.first.empty()) {
      slot = {to_utf8(l.cps), key_of(l.cps)};
      ++tone_count[base_key];
    }
  }
  // The groups in display order; "Component" (tones, hair) is no group.
  for (const char* name : {"Smileys & Emotion", "People & Body", "Animals & Nature", "Food & Drink", "Activities",
                           "Travel & Places", "Objects", "Symbols", "Flags"})
    ix.groups.push_back(RawGroup{name, {}});
  for (const auto& l : lines) {
    if (std::any_of(l.cps.begin(), l.cps.end(), is_tone)) continue;
    const auto group = std::find_if(ix.groups.begin(), ix.groups.end(), [&](const RawGroup& g) { return g.name == l.group; });
    if (group == ix.groups.end()) continue;
    RawItem item;
    item.e = to_utf8(l.cps);
    item.n = l.name;
    item.k = key_of(l.cps);
    if (auto it = shortcodes.find(item.k); it != shortcodes.end()) item.s = clean_shortcodes(it->second);
    if (tone_count[item.k] == 5) item.t.assign(tones[item.k].begin(), tones[item.k].end());
    group->items.push_back(std::move(item));
  }

  tovra::json::Writer w(1 << 20);
  tovra::json::write_record(w, ix);
  {
    std::ofstream out(argv[5], std::ios::binary);
    out << w.text() << "\n";
    if (!out) {
      std::cerr << "cannot write " << argv[5] << "\n";
      return 1;
    }
  }

  const std::uint32_t rows = std::uint32_t((ix.files.size() + kCols - 1) / kCols);
  const std::size_t stride = std::size_t(kCols) * kCell * 4;
  std::vector<std::uint8_t> atlas(stride * rows * kCell, 0);
  Renderer renderer(argv[4]);
  for (std::size_t i = 0; i < ix.files.size(); ++i) {
    const std::size_t col = i % kCols, row = i / kCols;
    std::uint8_t* cell = atlas.data() + row * kCell * stride + col * kCell * 4;
    if (!renderer.render(pictures[ix.files[i]], cell, stride)) {
      std::cerr << "no picture for " << ix.files[i] << "\n";
      return 1;
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kCols * kCell;
  image.height = rows * kCell;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[6], 0, atlas.data(), png_int_32(stride), nullptr)) {
    std::cerr << "cannot write " << argv[6] << ": " << image.message << "\n";
    return 1;
  }
  return 0;
}
