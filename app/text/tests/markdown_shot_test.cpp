// Message texts in a real window on the test's X server, the App over the
// fake engine: the pixels carry the run table's colours (inline code and
// mention backgrounds, the link's underline, the quote bar, the code box),
// emoji pictures at both sizes, the custom emoji's faint stand-in and a
// failed message in red.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/text/emoji_index.h"
#include "app/fixture/fake_engine.h"
#include "app/text/markdown_render.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {

// Holds one run of each kind, one quote and one code block, so the lookups by text and the
// expected counts below depend on this wording.
const std::string kSample =
    "**bold** *italics* __underline__ ~~strike~~ `inline code` https://example.org/link @ann 😄 <:party:12345678>\n"
    "> a quote\n```\ncode box\n```";

// The sample as a JSON string's contents.
std::string json_text(std::string_view s) {
  // Escapes newline, quote and backslash, which is enough for the sample. Other control characters
  // would pass through and make the JSON invalid.
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// Must stay below kSample: both are built at start-up in the order they are written. The first
// message is the sample, the second has only emoji and so gets the large size, and the pending one
// with a failure gives the red text.
const std::string kFixture = R"({"servers": [{"key": "k1", "name": "One", "status": "connected",
  "members": [{"user_id": "u1", "name": "Ann"}],
  "channels": [{"id": 5, "kind": "text", "name": "general"}],
  "history": [{"channel": 5, "complete": true,
    "messages": [{"id": 1, "author": "u1", "content": ")" + json_text(kSample) +
                             R"("}, {"id": 2, "author": "u1", "content": "😄 👋"}],
    "pending": [{"nonce": "n1", "text": "failed text", "failure": "couldn't send"}]}]}]})";

// Passes the window's calls on to the real App and hands each rendered frame's pixels to a check.
// The check returns true to carry on and false to close the window, which ends run_window.
class ShotProbe final : public WindowApp {
 public:
  using Check = std::function<bool(const Pixels&)>;
  ShotProbe(std::unique_ptr<App> app, Check check) : app_(std::move(app)), check_(std::move(check)) {}
  void update(WindowControl& w) override {
    app_->update(w);
    // Frames keep coming while the atlas is on its way.
    w.repaint().request_now();
  }
  void on_exit() override { app_->on_exit(); }
  void after_render(WindowControl& w, int width, int height) override {
    // Reads the back buffer after rendering, so the pixels belong to the frame the draw record has
    // just described.
    if (!check_(read_back_buffer(width, height))) w.close();
  }
  ImVec4 clear_color() const override { return app_->clear_color(); }

 private:
  std::unique_ptr<App> app_;
  Check check_;
};

// The largest difference in a single channel, so one tolerance bounds all three: 0x102030 and
// 0x122830 differ by 2, 8 and 0, which gives 8.
int channel_distance(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  return most;
}

// The spread between the strongest and weakest channel separates emoji pictures from greys, whose
// spread is near 0. Red is not masked, so the top byte of a pixel must be zero.
bool coloured(std::uint32_t px) {
  const int r = px >> 16, g = (px >> 8) & 0xff, b = px & 0xff;
  return std::max({r, g, b}) - std::min({r, g, b}) > 60;
}

TEST(MarkdownShot, ColoursOfEveryRunKindOnScreen) {
  // The results are ignored, so a path that doesn't exist does no harm. RTLD_NODELETE keeps a
  // driver that did load in memory until the process ends.
  for (const char* driver : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(driver, RTLD_LAZY | RTLD_NODELETE);
  test::TempDir dir;
  DrawRecord::set_enabled(true);
  Pixels shot;
  std::vector<DrawnItem> items;
  // Frames are counted from 1, which leaves 0 free to mean that the atlas texture has not been
  // seen yet.
  int frames = 0, uploaded_at = 0;
  WindowOptions options;
  options.title = "Tovra markdown";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    // Fonts are installed here because their size depends on the window's scale, which is known
    // only once the window exists.
    install_fonts(ctx.window.scale());
    auto engine = FakeEngine::from_json(kFixture, dir.path());
    if (!engine) return engine.error();
    AppStart start{dir.path(), AppClock::now(), std::nullopt, "Tovra", {}};
    auto app = std::make_unique<App>(std::move(engine).value(), std::move(start));
    // The check captures this test's locals by reference. That holds because run_window returns
    // only after the window has closed, while they are all still alive.
    return std::unique_ptr<WindowApp>(std::make_unique<ShotProbe>(std::move(app), [&](const Pixels& px) {
      ++frames;
      if (!uploaded_at && emoji::atlas()->texture) uploaded_at = frames;
      // Waits for the second frame after the texture is first seen: seen in frame 10, the shot is
      // taken in frame 12, so the pictures had time to reach the screen. Pixels and record are
      // taken together, so they match.
      if (uploaded_at && frames > uploaded_at + 1) {
        shot = px;
        items = DrawRecord::last_frame();
        return false;
      }
      // Gives up after 3000 frames instead of hanging. The items then stay empty, which is
      // reported below as a missing atlas.
      return frames < 3000;
    }));
  });
  DrawRecord::set_enabled(false);
  // A failure to open the window or load the fixture is reported first, since it would leave the
  // items empty too.
  ASSERT_TRUE(ran.ok()) << ran.message();
  ASSERT_FALSE(items.empty()) << "the atlas never arrived";
  // The picture is written only when the variable names a path, so an ordinary run leaves no file
  // behind.
  if (const char* out = std::getenv("TOVRA_MARKDOWN_SHOT")) ASSERT_TRUE(write_png(out, shot).ok());

  // Reports a missing text as a failure and returns null instead of stopping, so one run can show
  // several faults. The covering and holds helpers below accept that null.
  auto text = [&](std::string_view t) -> const DrawnItem* {
    for (const auto& d : items)
      if (d.kind == DrawnItem::Kind::Text && d.text == t) return &d;
    ADD_FAILURE() << "not drawn: " << t;
    return nullptr;
  };
  auto rects = [&](std::string_view role) {
    std::vector<const DrawnItem*> out;
    for (const auto& d : items)
      if (d.kind == DrawnItem::Kind::Rect && d.text == role) out.push_back(&d);
    return out;
  };
  auto covering = [&](std::string_view role, const DrawnItem* d) -> const DrawnItem* {
    if (d)
      for (const DrawnItem* r : rects(role))
        if (r->min.x <= d->min.x + 0.01f && r->max.x >= d->max.x - 0.01f && r->min.y < d->max.y && r->max.y > d->min.y)
          return r;
    ADD_FAILURE() << role << " not found";
    return nullptr;
  };
  auto at = [&](float x, float y) { return shot.at(static_cast<int>(x), static_cast<int>(y)); };
  // Some pixel of the rectangle close to the colour (glyph edges blend).
  auto holds = [&](const DrawnItem* d, std::uint32_t colour, int tolerance) {
    if (!d) return false;
    // Searches one row above and below the text as well, because rounding to whole pixels can move
    // an edge by one.
    for (int y = int(d->min.y) - 1; y <= int(d->max.y) + 1; ++y)
      for (int x = int(d->min.x); x <= int(d->max.x); ++x)
        if (channel_distance(shot.at(x, y), colour) <= tolerance) return true;
    return false;
  };

  // Backgrounds: the grown point above and left of the glyphs is pure fill.
  for (const auto& [t, fill] : {std::pair<std::string, std::uint32_t>{"inline code", markdown::kCodeBackground},
                                {"@ann", markdown::kMentionBackground}}) {
    // Half a point in from the corner lies within the one-point border around the glyphs, so the
    // fill must match exactly, with no blending.
    const DrawnItem* bg = covering("text:background", text(t));
    if (bg) EXPECT_EQ(at(bg->min.x + 0.5f, bg->min.y + 0.5f), fill) << t;
  }
  // Glyph edges are blended with the background, so text colours get a tolerance of 24 per
  // channel. Lines and fills are held to 0.
  EXPECT_TRUE(holds(text("inline code"), markdown::kCodeText, 24));
  EXPECT_TRUE(holds(text("@ann"), markdown::kMentionText, 24));
  EXPECT_TRUE(holds(text("https://example.org/link"), markdown::kLinkText, 24));
  EXPECT_TRUE(holds(text("failed text"), markdown::kFailedText, 24));
  EXPECT_EQ(text("failed text")->colour, markdown::kFailedText);
  EXPECT_TRUE(holds(text("bold"), markdown::kStoredText, 24));
  EXPECT_EQ(text("bold")->font, "inter-semibold");
  EXPECT_EQ(text("italics")->font, "inter:italic");
  // The lines are whole pixels of their colour.
  EXPECT_TRUE(holds(covering("text:underline", text("https://example.org/link")), markdown::kLinkText, 0));
  EXPECT_TRUE(holds(covering("text:underline", text("underline")), markdown::kStoredText, 0));
  EXPECT_TRUE(holds(covering("text:strikethrough", text("strike")), markdown::kStoredText, 0));

  const auto bars = rects("markdown:quote-bar");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(at((bars[0]->min.x + bars[0]->max.x) / 2, (bars[0]->min.y + bars[0]->max.y) / 2), markdown::kQuoteBar);
  EXPECT_TRUE(holds(text("a quote"), markdown::kQuoteText, 24));
  const auto boxes = rects("markdown:code-box");
  ASSERT_EQ(boxes.size(), 1u);
  // Four points from the left is still inside the box's padding, before the text starts, so no
  // glyph can cover the sampled pixel.
  EXPECT_EQ(at(boxes[0]->min.x + 4, (boxes[0]->min.y + boxes[0]->max.y) / 2), markdown::kCodeBackground);
  EXPECT_TRUE(holds(text("code box"), markdown::kCodeText, 24));

  // Emoji: one inline, two at 48 in the emoji-only message, each painted
  // inside its square; the custom one a faint square.
  int inline_size = 0, jumbo = 0;
  for (const DrawnItem* d : rects("markdown:emoji")) {
    const float side = d->max.x - d->min.x;
    // The large squares are about 43.68 points a side and the small ones about 18.14. A square of
    // any other size is counted in neither and shows up as a wrong total.
    if (std::abs(side - 48 * 0.91f) < 0.01f) ++jumbo;
    if (std::abs(side - 19.9375f * 0.91f) < 0.01f) ++inline_size;
    int inside = 0;
    // Rounding the start up and the end down keeps the count to pixels wholly inside the square,
    // so coloured text next to it can't make up for a missing picture.
    for (int y = int(std::ceil(d->min.y)); y < int(d->max.y); ++y)
      for (int x = int(std::ceil(d->min.x)); x < int(d->max.x); ++x) inside += coloured(shot.at(x, y));
    EXPECT_GT(inside, 10) << side;
  }
  EXPECT_EQ(inline_size, 1);
  EXPECT_EQ(jumbo, 2);
  const auto custom = rects("markdown:custom-emoji");
  ASSERT_EQ(custom.size(), 1u);
  // Two samples at the same height, the centre and one point in from the left edge. They must
  // differ, so something was painted, but by less than 20 per channel, so it stays faint.
  const std::uint32_t mid = at((custom[0]->min.x + custom[0]->max.x) / 2, (custom[0]->min.y + custom[0]->max.y) / 2);
  const std::uint32_t edge = at(custom[0]->min.x + 1, (custom[0]->min.y + custom[0]->max.y) / 2);
  EXPECT_NE(mid, edge);
  EXPECT_LT(channel_distance(mid, edge), 20);
}

}  // namespace
}  // namespace tovra::app
