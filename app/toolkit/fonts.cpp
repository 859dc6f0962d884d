/*
 * Bakes the embedded fonts into ImGui's atlas at a fixed set of sizes and picks the nearest one
 * for a text style. Drawn text passes through note_text, which queues characters the atlas lacks;
 * rebuild_if_due moves them into the extra set and bakes the whole atlas again. Characters still
 * without a glyph after a build are remembered as absent and not queued again. install must run
 * first, and a rebuild belongs between frames because it replaces the fonts that earlier picks
 * point to.
 */
#include "app/toolkit/fonts.h"

#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/base/log.h"
#include "proto/text.h"

extern "C" {
extern const unsigned char tovra_font_inter_regular[];
extern const unsigned char tovra_font_inter_semibold[];
extern const unsigned char tovra_font_dejavu_sans[];
extern const unsigned char tovra_font_dejavu_mono[];
extern const unsigned long long tovra_font_inter_regular_size;
extern const unsigned long long tovra_font_inter_semibold_size;
extern const unsigned long long tovra_font_dejavu_sans_size;
extern const unsigned long long tovra_font_dejavu_mono_size;
}

namespace tovra::app {
namespace {

constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr std::chrono::seconds kRebuildGap{1};

// Baked up front: Latin, Latin-1, Latin Extended-A, general punctuation,
// arrows and the replacement character.
constexpr ImWchar kBaseRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x2190, 0x21FF, 0xFFFD, 0xFFFD, 0};

// The CJK font is big: read it once, on the first rebuild that needs it.
const std::vector<char>* cjk_font() {
  // The result is kept for the life of the process, an empty one too, so a font file that could
  // not be read is not tried again. The atlas points into this buffer rather than owning a copy.
  static const std::vector<char> data = [] {
    std::vector<char> d;
    std::ifstream in(kCjkFont, std::ios::binary);
    if (in) d.assign(std::istreambuf_iterator<char>(in), {});
    return d;
  }();
  return data.empty() ? nullptr : &data;
}

// With `merge` set, the glyphs go into the font added just before, so a base font must be added
// first and its fallbacks right after it.
ImFont* add_embedded(ImFontAtlas* atlas, const unsigned char* data, unsigned long long size, float px,
                     const ImWchar* ranges, bool merge, const char* name) {
  ImFontConfig cfg;
  // Otherwise the atlas would try to free the program's own constant arrays when it is cleared.
  cfg.FontDataOwnedByAtlas = false;
  cfg.MergeMode = merge;
  cfg.OversampleH = 1;
  cfg.OversampleV = 1;
  std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name);
  return atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), px, &cfg, ranges);
}

}  // namespace

std::string_view family_name(Family family) {
  switch (family) {
    case Family::Proportional: return "inter";
    case Family::Bold: return "inter-semibold";
    case Family::Monospace: return "monospace";
  }
  return "inter";
}

Fonts& fonts() {
  static Fonts f;
  return f;
}

void Fonts::install(float scale) {
  // A zero or negative scale would give unusable pixel sizes, so it counts as 1.
  scale_ = scale > 0 ? scale : 1.0f;
  extra_.clear();
  waiting_.clear();
  absent_.clear();
  build();
}

void Fonts::build() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Destroys the previous fonts, so each ImFont pointer obtained before this is dead. It also
  // comes before the range vectors are refilled, since the old font configurations point into
  // them.
  atlas->Clear();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = 0;
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

  base_ranges_.assign(std::begin(kBaseRanges), std::end(kBaseRanges));
  extra_ranges_.clear();
  // Each extra character becomes a range of its own, and a zero ends the list: 0x0416 and 0x0431
  // give 0x0416, 0x0416, 0x0431, 0x0431, 0. note_text drops anything below 0x20, so no character
  // can end the list early.
  for (ImWchar c : extra_) {
    extra_ranges_.push_back(c);
    extra_ranges_.push_back(c);
  }
  extra_ranges_.push_back(0);
  const std::vector<char>* cjk = extra_.empty() ? nullptr : cjk_font();

  regular_.clear();
  semibold_.clear();
  for (int weight = 0; weight < 2; ++weight) {
    // Fonts are added in the order of kBakedSizes, because pick uses an index into that table as
    // the index into regular_ and semibold_.
    for (float size : kBakedSizes) {
      // Rounds to half pixels: 11.5 points at scale 1.25 is 14.375, doubled 28.75, rounded 29,
      // halved 14.5. pick still returns the unrounded 14.375 as the drawing size.
      const float px = std::round(size * scale_ * 2) / 2;
      const unsigned char* data = weight == 0 ? tovra_font_inter_regular : tovra_font_inter_semibold;
      const auto bytes = weight == 0 ? tovra_font_inter_regular_size : tovra_font_inter_semibold_size;
      ImFont* f = add_embedded(atlas, data, bytes, px, base_ranges_.data(), false, weight == 0 ? "inter" : "inter-semibold");
      // Merged fonts only fill characters the first one lacks.
      add_embedded(atlas, tovra_font_dejavu_sans, tovra_font_dejavu_sans_size, px, base_ranges_.data(), true, "dejavu");
      // Where both fallbacks have a character, DejaVu supplies it, because it is merged before the
      // CJK font.
      if (!extra_.empty()) {
        add_embedded(atlas, tovra_font_dejavu_sans, tovra_font_dejavu_sans_size, px, extra_ranges_.data(), true,
                     "dejavu");
        if (cjk) {
          ImFontConfig cfg;
          cfg.FontDataOwnedByAtlas = false;
          cfg.MergeMode = true;
          cfg.OversampleH = cfg.OversampleV = 1;
          std::snprintf(cfg.Name, sizeof cfg.Name, "noto-cjk");
          atlas->AddFontFromMemoryTTF(const_cast<char*>(cjk->data()), static_cast<int>(cjk->size()), px, &cfg,
                                      extra_ranges_.data());
        }
      }
      (weight == 0 ? regular_ : semibold_).push_back(f);
    }
  }
  // Monospace text (links, codes, paths, logs) from an outline font baked
  // at the sizes it is drawn at: the toolkit's built-in pixel font, scaled
  // to other sizes, lost thin strokes such as a colon's dots.
  monospace_.clear();
  for (float size : kMonospaceSizes) {
    const float px = std::round(size * scale_ * 2) / 2;
    ImFont* f = add_embedded(atlas, tovra_font_dejavu_mono, tovra_font_dejavu_mono_size, px, base_ranges_.data(), false,
                             "dejavu-mono");
    add_embedded(atlas, tovra_font_dejavu_sans, tovra_font_dejavu_sans_size, px, base_ranges_.data(), true, "dejavu");
    monospace_.push_back(f);
  }
  atlas->Build();
  logger("tovra::app")->info("font atlas {}x{} ({:.1f} MiB), {} extra characters", atlas->TexWidth, atlas->TexHeight,
                             atlas_bytes() / 1048576.0, extra_.size());
  // The default font of plain toolkit widgets: body text.
  ImGui::GetIO().FontDefault = pick(kBodyText).font;

  // What no font could supply is not asked for again.
  for (ImWchar c : extra_)
    if (!has_glyph(c)) absent_.insert(c);
  // Taken after the bake, so the gap runs from the end of one build, including the one made by
  // install, to the start of the next.
  last_build_ = std::chrono::steady_clock::now();
}

// Sizes are compared in points, so the window scale does not affect the choice. On a tie the
// smaller size wins, as only a strictly smaller difference replaces the best: 17 points lies
// midway between 16 and 18 and uses the font baked for 16, drawn at 17 times the scale.
Fonts::Pick Fonts::pick(TextStyle style) const {
  const float px = style.size * scale_;
  if (style.family == Family::Monospace && !monospace_.empty()) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < std::size(kMonospaceSizes); ++i)
      if (std::fabs(kMonospaceSizes[i] - style.size) < std::fabs(kMonospaceSizes[best] - style.size)) best = i;
    return {monospace_[best], px};
  }
  // Before the first build there are no baked fonts; the context's first font stands in, or null
  // when it has none.
  if (regular_.empty()) return {ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0], px};
  const auto& list = style.family == Family::Bold ? semibold_ : regular_;
  std::size_t best = 0;
  float best_diff = 1e9f;
  for (std::size_t i = 0; i < std::size(kBakedSizes); ++i) {
    const float d = std::fabs(kBakedSizes[i] - style.size);
    if (d < best_diff) best_diff = d, best = i;
  }
  return {list[best], px};
}

bool Fonts::has_glyph(ImWchar c) const {
  if (regular_.empty()) return false;
  // The first regular size stands for the others, which are baked from the same sources and
  // ranges. The lookup without fallback is needed because the plain one returns the replacement
  // glyph for a missing character.
  return regular_.front()->FindGlyphNoFallback(c) != nullptr;
}

void Fonts::note_text(std::string_view utf8) {
  if (regular_.empty()) return;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    auto cp = text::decode_utf8(utf8, pos);
    if (!cp) {
      // Moves on after a failed decode, so malformed text cannot hold the loop in place.
      ++pos;
      continue;
    }
    if (*cp < 0x20 || *cp > 0xFFFF) continue;  // beyond 16 bits: drawn as U+FFFD
    const auto c = static_cast<ImWchar>(*cp);
    // Without the absent set, a character no font has would be queued each time it is drawn and
    // force a rebuild every second.
    if (extra_.count(c) || absent_.count(c) || has_glyph(c)) continue;
    waiting_.insert(c);
  }
}

bool Fonts::rebuild_if_due(std::chrono::steady_clock::time_point now) {
  if (waiting_.empty() || now - last_build_ < kRebuildGap) return false;
  // The extra set only grows between installs: build starts from an empty atlas, so characters
  // from earlier rebuilds must be baked again too.
  extra_.insert(waiting_.begin(), waiting_.end());
  waiting_.clear();
  build();
  return true;
}

std::size_t Fonts::atlas_bytes() const {
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Four bytes per pixel: a 2048 x 1024 atlas counts as 8 MiB. The casts come first so the product
  // is not computed in int.
  return static_cast<std::size_t>(atlas->TexWidth) * static_cast<std::size_t>(atlas->TexHeight) * 4;
}

}  // namespace tovra::app
