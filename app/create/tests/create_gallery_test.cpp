// tovra-fixture --wizard shot through its own hook (TOVRA_SCREENSHOT and
// TOVRA_DRAW_LOG) under the test's X server: the wizard's widgets are on
// screen in their colours where the draw log says they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/text/emoji_index.h"
#include "app/testing/draw_log.h"
#include "app/testing/test_util.h"
#include "proto/json_value.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;

TEST(CreateGalleryShot, TheWizardWidgetsAreOnScreenInTheirColours) {
  TempDir dir;
  const fs::path shot = dir.path() / "shot.png", log = dir.path() / "draw.log";
  // Under the leak checker the program's exit status would hang on the GL
  // driver's allocations; this test is about the picture.
  const RunResult r = run(fixture_program(), {"--wizard"},
                          {"TOVRA_HOME=" + (dir.path() / "home").string(), "TOVRA_SCREENSHOT=" + shot.string(),
                           "TOVRA_DRAW_LOG=" + log.string(), "TOVRA_SCREENSHOT_FRAMES=5", "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto items = read_draw_log(read_file(log));
  const std::string png = read_file(shot);
  const auto image = emoji::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(image.has_value());
  auto at = [&](float x, float y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image->width + static_cast<std::size_t>(x)) * 4;
    return std::uint32_t(image->rgba[i]) << 16 | std::uint32_t(image->rgba[i + 1]) << 8 | image->rgba[i + 2];
  };
  // Pixels of the item's rectangle within `tolerance` of `rgb` in every channel.
  auto close_pixels = [&](const Logged& l, std::uint32_t rgb, int tolerance = 24) {
    int n = 0;
    for (float y = l.min_y; y < l.max_y; ++y)
      for (float x = l.min_x; x < l.max_x; ++x) {
        const std::uint32_t px = at(x, y);
        int most = 0;
        for (int shift : {0, 8, 16})
          most = std::max(most, std::abs(int((px >> shift) & 0xff) - int((rgb >> shift) & 0xff)));
        n += most <= tolerance;
      }
    return n;
  };
  auto find = [&](std::string_view kind, std::string_view text) -> const Logged* {
    for (const auto& l : items)
      if (l.kind == kind && l.text == text) return &l;
    ADD_FAILURE() << kind << " " << text << " not in the draw log";
    return nullptr;
  };
  auto count = [&](std::string_view kind, std::string_view text) {
    return std::count_if(items.begin(), items.end(), [&](const Logged& l) { return l.kind == kind && l.text == text; });
  };

  // The three step states: the amber spinner, the green check, the red disc
  // with its white cross.
  const struct {
    const char* role;
    std::uint32_t colour;
    int at_least;
  } steps[] = {{"step:running", 0xffb347, 8}, {"step:done", 0x6cc070, 8}, {"step:failed", 0xe5484d, 80}};
  for (const auto& s : steps) {
    const Logged* cell = find("rect", s.role);
    ASSERT_NE(cell, nullptr);
    EXPECT_GE(close_pixels(*cell, s.colour), s.at_least) << s.role;
  }
  if (const Logged* failed = find("rect", "step:failed")) {
    // The white cross over the middle of the disc.
    Logged middle = *failed;
    middle.min_x += 5, middle.max_x -= 5, middle.min_y += 5, middle.max_y -= 5;
    EXPECT_GT(close_pixels(middle, 0xffffff, 40), 4);
  }
  if (const Logged* running = find("text", "Checking that friends can reach it")) {
    EXPECT_EQ(running->colour, 0xeee6dfu);
  }
  if (const Logged* done = find("text", "Connecting to 203.0.113.9")) {
    EXPECT_EQ(done->colour, 0xa8998cu);
  }

  // Log lines in grey monospace, the long one wrapped.
  const Logged* line = find("text", "==> Installing tovra-server into /opt/tovra");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->font, "monospace");
  EXPECT_FLOAT_EQ(line->size, 11.5f);
  EXPECT_GT(close_pixels(*line, 0xa8998c, 40), 10);
  const Logged* warning = find("text",
                               "WARNING: the firewall tool ufw is not active; leaving the firewall as it is, so make sure "
                               "UDP port 7766 is let in by your provider");
  ASSERT_NE(warning, nullptr);
  EXPECT_GT(warning->max_y - warning->min_y, 1.8f * (line->max_y - line->min_y)) << "the long line wraps";
  EXPECT_LE(warning->max_x - warning->min_x, 590) << "within the page's width (a space may hang over)";

  // The droplet's buttons: retry and delete once (the other row is deleting),
  // the console link on both rows.
  EXPECT_EQ(count("rect", "button:Try the setup again"), 2);
  EXPECT_EQ(count("rect", "button:Delete the server"), 1);
  EXPECT_EQ(count("text", "Open DigitalOcean  \u2197"), 2);
  if (const Logged* retry = find("rect", "button:Try the setup again")) {
    EXPECT_EQ(at(retry->min_x + 3, retry->max_y - 3), 0xff7a3du);
  }
  if (const Logged* del = find("rect", "button:Delete the server")) {
    EXPECT_EQ(at(del->min_x + 3, del->max_y - 3), 0xe54d48u);
  }
  if (const Logged* link = find("text", "Open DigitalOcean  \u2197")) {
    EXPECT_EQ(link->colour, 0xffad7au);
    EXPECT_GT(close_pixels(*link, 0xffad7a, 40), 10);
  }

  // The re-check idle and running.
  EXPECT_EQ(count("rect", "button:Check again"), 1);
  if (const Logged* checking = find("text", "Checking…")) {
    EXPECT_EQ(checking->colour, 0xa8998cu);
    const Logged* rechecking = find("rect", "wizard:rechecking");
    ASSERT_NE(rechecking, nullptr);
    // The spinner left of the text, in grey.
    Logged spinner = *rechecking;
    spinner.max_x = checking->min_x;
    EXPECT_GT(close_pixels(spinner, 0xa8998c, 40), 6);
  }

  // The region list: the chosen region highlighted, the others on the fill.
  const Logged* chosen = find("rect", "selectable:Frankfurt 1");
  const Logged* other = find("rect", "selectable:London 1");
  ASSERT_TRUE(chosen && other);
  EXPECT_LT(chosen->max_y, other->max_y);
  const float right = (chosen->min_x + chosen->max_x) / 2;  // well clear of the labels
  EXPECT_NE(at(right, chosen->min_y + 3), 0x1e1916u);
  EXPECT_EQ(at(right, other->min_y + 3), 0x1e1916u);
  if (const Logged* manual = find("text", "Set it up by hand instead")) {
    EXPECT_EQ(manual->colour, 0xffad7au);
  }
}

}  // namespace
}  // namespace tovra::test
