// tovra-fixture with a channel of message texts, shot through its own hook
// (TOVRA_SCREENSHOT and TOVRA_DRAW_LOG) under the test's X server: the code
// box, the quote bar, the mention's background and the failed message's red
// where the draw log says they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/text/emoji_index.h"
#include "app/text/markdown_render.h"
#include "app/testing/draw_log.h"
#include "app/testing/test_util.h"
#include "proto/json_value.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;

TEST(MarkdownFixture, TheFixtureProgramsShotHasTheTextsColours) {
  TempDir dir;
  const fs::path fixture = dir.path() / "fixture.json", shot = dir.path() / "shot.png", log = dir.path() / "draw.log";
  write_file(fixture, R"({"servers": [{"key": "k1", "name": "One", "status": "connected",
    "members": [{"user_id": "u1", "name": "Ann"}],
    "channels": [{"id": 5, "kind": "text", "name": "general"}],
    "history": [{"channel": 5, "complete": true,
      "messages": [{"id": 1, "author": "u1", "content": "hi @ann, `x` here\n> quoted\n```\nlet x = 1;\n```"}],
      "pending": [{"nonce": "n1", "text": "on its way"},
                  {"nonce": "n2", "text": "failed text", "failure": "couldn't send"}]}]}]})");
  // Under the leak checker the program's exit status would hang on
  // allocations of the GL driver, unloaded before the check and so beyond
  // any suppression; this test is about the picture.
  const RunResult r = run(fixture_program(), {fixture.string()},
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
  auto find = [&](std::string_view kind, std::string_view text) -> const Logged* {
    for (const auto& l : items)
      if (l.kind == kind && l.text == text) return &l;
    ADD_FAILURE() << kind << " " << text << " not in the draw log";
    return nullptr;
  };

  if (const Logged* box = find("rect", "markdown:code-box"))
    EXPECT_EQ(at(box->min_x + 4, (box->min_y + box->max_y) / 2), markdown::kCodeBackground);
  if (const Logged* bar = find("rect", "markdown:quote-bar"))
    EXPECT_EQ(at((bar->min_x + bar->max_x) / 2, (bar->min_y + bar->max_y) / 2), markdown::kQuoteBar);
  const Logged* mention = find("text", "@ann");
  ASSERT_NE(mention, nullptr);
  EXPECT_EQ(mention->colour, markdown::kMentionText);
  // Its background starts one point before it.
  EXPECT_EQ(at(mention->min_x - 0.5f, mention->min_y + 0.5f), markdown::kMentionBackground);
  if (const Logged* pending = find("text", "on its way")) EXPECT_EQ(pending->colour, markdown::kPendingText);
  const Logged* failed = find("text", "failed text");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->colour, markdown::kFailedText);
  int red = 0;
  for (float y = failed->min_y; y < failed->max_y; ++y)
    for (float x = failed->min_x; x < failed->max_x; ++x) {
      const std::uint32_t px = at(x, y);
      int most = 0;
      for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(int((px >> shift) & 0xff) - int((markdown::kFailedText >> shift) & 0xff)));
      red += most <= 24;
    }
  EXPECT_GT(red, 0);
}

}  // namespace
}  // namespace tovra::test
