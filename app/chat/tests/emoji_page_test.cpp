// The emoji page in a real window on the test's X server: the sample line's
// emoji painted from the decoded atlas inside their squares and nowhere
// else, the custom emoji's faint stand-in, and the picker's rows.
#include "app/chat/emoji_page.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "app/toolkit/draw.h"
#include "app/ui/screenshot.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {

class PageProbe final : public WindowApp {
 public:
  using Check = std::function<bool(const Pixels&)>;
  explicit PageProbe(Check check) : check_(std::move(check)) {}
  void update(WindowControl& w) override { page_.update(w); }
  void after_render(WindowControl& w, int width, int height) override {
    if (!check_(read_back_buffer(width, height))) w.close();
  }
  ImVec4 clear_color() const override { return page_.clear_color(); }

 private:
  EmojiPage page_;
  Check check_;
};

bool coloured(std::uint32_t px) {
  const int r = px >> 16, g = (px >> 8) & 0xff, b = px & 0xff;
  return std::max({r, g, b}) - std::min({r, g, b}) > 60;
}

TEST(EmojiPage, EmojiPaintInsideTheirSquaresAndThePickerShows) {
  // Mesa's software driver keeps a few allocations per texture it sampled
  // until the process ends, and unloads itself with the context; kept
  // loaded, the leak checker can name it (and its suppression applies).
  for (const char* driver : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(driver, RTLD_LAZY | RTLD_NODELETE);
  DrawRecord::set_enabled(true);
  Pixels shot;
  std::vector<DrawnItem> items;
  int frames = 0;
  WindowOptions options;
  options.title = "Tovra emoji";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    return std::unique_ptr<WindowApp>(std::make_unique<PageProbe>([&](const Pixels& px) {
      ++frames;
      // Until the atlas is decoded and uploaded (generous: a loaded machine),
      // then one more frame drawn with it.
      static int uploaded_at = 0;
      if (!uploaded_at && emoji::atlas()->texture) uploaded_at = frames;
      if (uploaded_at && frames > uploaded_at) {
        shot = px;
        items = DrawRecord::last_frame();
        return false;
      }
      return frames < 3000;
    }));
  });
  DrawRecord::set_enabled(false);
  ASSERT_TRUE(ran.ok()) << ran.message();
  ASSERT_FALSE(items.empty()) << "the atlas never arrived";
  if (const char* out = std::getenv("TOVRA_EMOJI_SHOT")) ASSERT_TRUE(write_png(out, shot).ok());

  const std::uint32_t bg = colour::kConversation;
  int squares = 0, custom = 0;
  for (const auto& d : items) {
    const bool is_square = d.text.starts_with("emoji:square:"), is_custom = d.text.starts_with("emoji:custom:");
    if (!is_square && !is_custom) continue;
    // 1.375 times the 20-point text, less the 4.5 % inset on each side.
    EXPECT_FLOAT_EQ(d.size, 27.5f);
    EXPECT_NEAR(d.max.x - d.min.x, 27.5f * 0.91f, 0.01f);
    const int x0 = int(std::ceil(d.min.x)), x1 = int(d.max.x), y0 = int(std::ceil(d.min.y)), y1 = int(d.max.y);
    if (is_square) {
      ++squares;
      int inside = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) inside += coloured(shot.at(x, y));
      EXPECT_GT(inside, 30) << d.text;
      // The ring just outside the square is untouched.
      for (int x = x0 - 1; x <= x1; ++x) {
        EXPECT_EQ(shot.at(x, y0 - 2), bg) << d.text << " above at " << x;
        EXPECT_EQ(shot.at(x, y1 + 1), bg) << d.text << " below at " << x;
      }
    } else {
      ++custom;
      const std::uint32_t mid = shot.at((x0 + x1) / 2, (y0 + y1) / 2);
      EXPECT_NE(mid, bg);
      for (int shift : {0, 8, 16}) {
        const int have = int((mid >> shift) & 0xff), base = int((bg >> shift) & 0xff);
        EXPECT_GT(have, base);
        EXPECT_LT(have, base + 20);
      }
      // Its edge, inside the 15 % inset, is background.
      EXPECT_EQ(shot.at(x0 + 1, (y0 + y1) / 2), bg);
    }
  }
  EXPECT_EQ(squares, 3);
  EXPECT_EQ(custom, 1);

  auto has = [&](const std::string& text) {
    return std::any_of(items.begin(), items.end(), [&](const DrawnItem& d) { return d.text == text; });
  };
  for (const char* text : {"Club", "Frequently used", "Smileys & Emotion", "Flags", "Skin tone", "Pick an emoji"})
    EXPECT_TRUE(has(text)) << text;
  EXPECT_TRUE(has("tone-selected"));
}

}  // namespace
}  // namespace tovra::app
