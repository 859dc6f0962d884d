// The gallery page in a real window on the test's X server: pixels where the
// glyphs and buttons are painted, and a live button's tooltip under the
// pointer.
#include "app/shell/gallery.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/toolkit/draw.h"
#include "app/ui/screenshot.h"
#include "app/testing/x11_probe.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {

// Runs the real gallery and hands the pixels of each rendered frame to `check_`. The check decides
// how long the window lives: true asks for another frame, false closes it and so lets `run_window`
// return.
class GalleryProbe final : public WindowApp {
 public:
  using Check = std::function<bool(WindowControl&, const Pixels&)>;
  explicit GalleryProbe(Check check) : check_(std::move(check)) {}
  void update(WindowControl& w) override { gallery_.update(w); }
  void after_render(WindowControl& w, int width, int height) override {
    if (!check_(w, read_back_buffer(width, height))) w.close();
  }
  // Passed on so that the background is the gallery's own and the colours compared below are the
  // ones a user would see.
  ImVec4 clear_color() const override { return gallery_.clear_color(); }

 private:
  GalleryApp gallery_;
  Check check_;
};

// The pointer leads into `items` and is good as long as that vector is unchanged. If a name occurs
// twice the first is returned; an unknown name gives null.
const DrawnItem* item(const std::vector<DrawnItem>& items, const std::string& text) {
  for (const auto& d : items)
    if (d.text == text) return &d;
  return nullptr;
}

TEST(Gallery, PaintsEveryPieceWhereTheRecordSays) {
  DrawRecord::set_enabled(true);
  Pixels shot;
  std::vector<DrawnItem> items;
  bool tooltip = false;
  int frames = 0;
  test::X11Probe x;
  ASSERT_TRUE(x.ok());
  std::optional<test::X11Window> win;
  WindowOptions options;
  options.title = "Tovra gallery";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    // The check captures the test's locals by reference. That holds because they are declared
    // before `run_window`, which returns before they go out of scope.
    return std::unique_ptr<WindowApp>(std::make_unique<GalleryProbe>([&](WindowControl&, const Pixels& px) {
      ++frames;
      const auto& last = DrawRecord::last_frame();
      // Pixels and record are copied in the same frame, because the rectangles are used below as
      // positions in the picture. Moving the pointer afterwards can't alter either copy.
      if (frames == 3) {
        shot = px;
        items = last;
        win = x.wait_for("tovra", "Tovra gallery", 30);
        const DrawnItem* live = item(items, "gallery:live:disconnect");
        if (win && live) x.move_pointer(*win, static_cast<int>(live->min.x) + 16, static_cast<int>(live->min.y) + 16);
      }
      // Looked for in every frame, since the tooltip can appear only after the pointer has been
      // moved in frame 3.
      for (const auto& d : last)
        if (d.kind == DrawnItem::Kind::Tooltip && d.text == "Disconnect") tooltip = true;
      // Goes on until frame 3 in any case, then until the tooltip shows. At frame 60 it gives up,
      // so a missing tooltip ends in a failed check and not in an endless loop.
      return frames < 3 || (!tooltip && frames < 60);
    }));
  });
  DrawRecord::set_enabled(false);
  ASSERT_TRUE(ran.ok()) << ran.message();
  ASSERT_TRUE(win.has_value());
  EXPECT_TRUE(tooltip);

  // A missing item is reported and the corner (0, 0) returned, so the remaining checks still run.
  // An assertion can't be used in a lambda that returns a value.
  auto centre = [&](const std::string& name) {
    const DrawnItem* d = item(items, "gallery:" + name);
    EXPECT_NE(d, nullptr) << name;
    return d ? ImVec2((d->min.x + d->max.x) / 2, (d->min.y + d->max.y) / 2) : ImVec2(0, 0);
  };
  auto at = [&](ImVec2 p) { return shot.at(static_cast<int>(p.x), static_cast<int>(p.y)); };
  // Every glyph square holds some paint at each size.
  for (const auto& d : items) {
    if (d.text.rfind("gallery:glyph:", 0) != 0) continue;
    // Counts the pixels that differ from the panel behind the glyph; a single one is enough.
    int painted = 0;
    for (int yy = static_cast<int>(d.min.y); yy < static_cast<int>(d.max.y); ++yy)
      for (int xx = static_cast<int>(d.min.x); xx < static_cast<int>(d.max.x); ++xx)
        painted += shot.at(xx, yy) != colour::kSidePanel;
    EXPECT_GT(painted, 0) << d.text;
  }
  // The slash through a muted microphone is red at its middle.
  for (const char* g : {"microphone-slashed", "headphones-slashed", "camera-slashed"})
    EXPECT_EQ(at(centre(std::string("glyph:") + g + ":100")), 0xe5484du) << g;
  // The primary button's fill and its label colour.
  const DrawnItem* save = item(items, "gallery:filled:Save:rest");
  ASSERT_NE(save, nullptr);
  // Taken near the left edge at half height, away from the rounded corners and from the label.
  EXPECT_EQ(shot.at(static_cast<int>(save->min.x) + 3, static_cast<int>((save->min.y + save->max.y) / 2)), 0xff7a3du);
  // Smoothed letter edges are blends of two colours, so the whole button is searched for one pixel
  // of the pure label colour.
  bool label = false;
  for (int yy = static_cast<int>(save->min.y); yy < static_cast<int>(save->max.y); ++yy)
    for (int xx = static_cast<int>(save->min.x); xx < static_cast<int>(save->max.x); ++xx)
      label |= shot.at(xx, yy) == 0x1b1411u;
  EXPECT_TRUE(label);
  // Icon-button backgrounds by state, and the disconnect glyph light at rest.
  const DrawnItem* hover = item(items, "gallery:icon-button:settings:hover");
  const DrawnItem* active = item(items, "gallery:icon-button:settings:active");
  const DrawnItem* rest = item(items, "gallery:icon-button:settings:rest");
  const DrawnItem* disconnect = item(items, "gallery:icon-button:disconnect:rest");
  ASSERT_TRUE(hover && active && rest && disconnect);
  // Two pixels in from the left edge shows the background beside the glyph. At rest the expected
  // colour is the panel's, so the button has no visible background then.
  EXPECT_EQ(shot.at(static_cast<int>(hover->min.x) + 2, static_cast<int>(hover->min.y) + 16), 0x2f2823u);
  EXPECT_EQ(shot.at(static_cast<int>(active->min.x) + 2, static_cast<int>(active->min.y) + 16), 0x3a2a20u);
  EXPECT_EQ(shot.at(static_cast<int>(rest->min.x) + 2, static_cast<int>(rest->min.y) + 16), colour::kSidePanel);
  // This point lies on the glyph itself, not beside it.
  EXPECT_EQ(shot.at(static_cast<int>(disconnect->min.x) + 16, static_cast<int>(disconnect->min.y) + 13), 0xeee6dfu);
}

}  // namespace
}  // namespace tovra::app
