#pragma once
// The client's fonts: Inter Regular ("proportional") and SemiBold ("bold"),
// built into the program, each baked by FreeType at every size the views use
// (times the window's content scale), with DejaVu Sans behind them for the
// few characters baked up front that Inter lacks; the toolkit's own font is
// the monospace family. Text at another size is scaled from the nearest
// baked size.
//
// Characters missing from the bake are noted while text is drawn (own text
// helpers call `note_text`); between frames, at most once a second, the atlas
// is rebuilt with them taken from DejaVu Sans, and from Noto Sans CJK when
// that font is installed. The toolkit's characters are 16-bit: anything
// beyond U+FFFF shows as U+FFFD.
//
// Thread: the GUI thread only. One Fonts per toolkit context.
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace tovra::app {

enum class Family : std::uint8_t { Proportional, Bold, Monospace };

// "inter", "inter-semibold" or "monospace" (the draw record's font names).
std::string_view family_name(Family family);

struct TextStyle {
  float size;
  Family family;
};

// The text styles of the theme.
inline constexpr TextStyle kSmallText{11.5f, Family::Proportional};
inline constexpr TextStyle kBodyText{14.5f, Family::Proportional};
inline constexpr TextStyle kButtonText{14.0f, Family::Proportional};
inline constexpr TextStyle kHeadingText{19.0f, Family::Bold};
inline constexpr TextStyle kMonospaceText{13.0f, Family::Monospace};

// Point sizes baked for both weights.
inline constexpr float kBakedSizes[] = {10,   10.5f, 11, 11.5f, 12, 12.5f, 13, 13.5f, 14, 14.5f, 15,
                                        15.5f, 16,    18, 19,    20, 22,    24, 26,    28,   32};

// Point sizes baked for monospace text (the sizes it is drawn at).
inline constexpr float kMonospaceSizes[] = {11, 11.5f, 12, 12.5f, 13, 14};

class Fonts {
 public:
  // Builds the atlas into the current context's font atlas. `scale` is the
  // window's content scale (pixels per point).
  void install(float scale);

  // The baked font nearest to `style` and the pixel size to draw it at.
  struct Pick {
    ImFont* font;
    float pixel_size;
  };
  Pick pick(TextStyle style) const;

  // Notes characters of `utf8` that the bake lacks, for the next rebuild.
  void note_text(std::string_view utf8);

  // Rebuilds the atlas when characters are waiting and at least a second has
  // passed since the last rebuild. True when rebuilt: the renderer must then
  // upload the font texture again.
  bool rebuild_if_due(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // Pixels per point of the window.
  float scale() const { return scale_; }

  // Bytes of the atlas texture (RGBA, as uploaded).
  std::size_t atlas_bytes() const;
  // Characters waiting for the next rebuild.
  std::size_t waiting() const { return waiting_.size(); }
  // True when `c` is drawn from a real glyph of the proportional family.
  bool has_glyph(ImWchar c) const;

 private:
  void build();

  float scale_ = 1.0f;
  std::vector<ImFont*> regular_, semibold_;  // one per baked size
  std::vector<ImFont*> monospace_;           // one per monospace size
  std::set<ImWchar> extra_;    // characters added from the fallbacks
  std::set<ImWchar> waiting_;  // noted, not yet in the atlas
  std::set<ImWchar> absent_;   // no installed font has them
  std::vector<ImWchar> base_ranges_, extra_ranges_;  // must outlive the atlas
  std::chrono::steady_clock::time_point last_build_{};
};

// The fonts of the window (one window per process).
Fonts& fonts();

}  // namespace tovra::app
