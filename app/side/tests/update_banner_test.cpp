// The update button: versions behind, badge and hover texts, the
// percentage, what each state draws, and the click that starts the
// download; then tovra-fixture's window showing the green button with its
// badge and a download at 42%.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <thread>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/images/codecs.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/testing/update_test_util.h"
#include "app/side/update_banner.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;
using namespace app;

// The asset's size, 10, is the total that the click test reads back. Its checksum "ab" matches no
// real file, so a download that runs to its end still fails and nothing gets installed.
update::Manifest manifest(std::string version, std::vector<std::string> released) {
  update::Manifest m;
  m.version = std::move(version);
  m.released = std::move(released);
  m.linux_deb = update::Asset{"http://127.0.0.1:9/p.deb", "ab", 10};
  return m;
}

// Lists 0.7.1 up to 0.7.n, oldest first; versions(3) ends with 0.7.3.
std::vector<std::string> versions(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("0.7." + std::to_string(i));
  return out;
}

// Three functions are checked on one manifest: the count feeds the badge, and the hover text names
// the count only from two upwards. The badge is empty for 1, shows the digit from 2 to 9, and
// reads "9+" from 10.
TEST(UpdateBanner, BehindBadgeAndHoverTexts) {
  struct Case {
    const char* what;
    update::Manifest m;
    int behind;
    std::string badge;
    std::string hover;
  };
  // The running version is not passed in, so these counts hold only while the build under test is
  // at least 0.6.4 and below 0.7.0. In the first row 0.6.3 and 0.6.4 are therefore not counted,
  // which leaves 3 of 5. With an empty list a newer version counts as 1, and a leading "v" is
  // accepted and kept in the text.
  const Case cases[] = {
      {"three newer listed", manifest("0.7.3", {"0.6.3", "0.6.4", "0.7.1", "0.7.2", "0.7.3"}), 3, "3",
       "Update to Tovra 0.7.3 (3 updates behind) (restarts Tovra and puts you back where you were)"},
      {"twelve newer listed", manifest("0.7.12", versions(12)), 12, "9+",
       "Update to Tovra 0.7.12 (12 updates behind) (restarts Tovra and puts you back where you were)"},
      {"ten newer listed", manifest("0.7.10", versions(10)), 10, "9+",
       "Update to Tovra 0.7.10 (10 updates behind) (restarts Tovra and puts you back where you were)"},
      {"nine newer listed", manifest("0.7.9", versions(9)), 9, "9",
       "Update to Tovra 0.7.9 (9 updates behind) (restarts Tovra and puts you back where you were)"},
      {"one newer listed", manifest("0.7.0", {"0.7.0"}), 1, "",
       "Update to Tovra 0.7.0 (restarts Tovra and puts you back where you were)"},
      {"nothing listed, newer version", manifest("v0.7.0", {}), 1, "",
       "Update to Tovra v0.7.0 (restarts Tovra and puts you back where you were)"},
      {"two newer listed", manifest("0.7.2", versions(2)), 2, "2",
       "Update to Tovra 0.7.2 (2 updates behind) (restarts Tovra and puts you back where you were)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(update::versions_behind(c.m), c.behind);
    EXPECT_EQ(update::badge_text(c.behind), c.badge);
    EXPECT_EQ(update::hover_text(update::Available{c.m}), c.hover);
  }
  // The progress is left out of the hover text; the button itself shows it.
  EXPECT_EQ(update::hover_text(update::Downloading{1, 2}), "Downloading the update…");
  EXPECT_EQ(update::hover_text(update::Ready{"/p", "ab"}), "Installing…");
}

// Rounds to the nearest whole number with halves going up: 1 of 200 is 0.5 and gives "1%", while 1
// of 201 is just under and gives "0%". A total of 0 counts as 1, so there is no division by zero,
// and 5 received then reads "500%".
TEST(UpdateBanner, Percentages) {
  struct Case {
    std::uint64_t received, total;
    const char* text;
  };
  for (const Case& c : {Case{0, 0, "0%"}, Case{5, 0, "500%"}, Case{0, 100, "0%"}, Case{42, 100, "42%"},
                        Case{1, 3, "33%"}, Case{2, 3, "67%"}, Case{1, 200, "1%"}, Case{1, 201, "0%"},
                        Case{100, 100, "100%"}})
    EXPECT_EQ(update::percent_text(c.received, c.total), c.text) << c.received << "/" << c.total;
}

// Draws the banner alone, frame by frame, with a real App behind it. A test puts a state in with
// set(), runs frames with draw(), and reads the result back from DrawRecord through item() and
// tooltip().
class BannerDrawing : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    engine_ = FakeEngine::from_json("{}", dir_.path()).value();
    // The App is given the same handle that set() writes through, which is how a state set by a
    // test reaches the banner.
    app_ = std::make_unique<App>(engine_, AppStart{dir_.path(), AppClock::now(), std::nullopt, "Tovra", handle_});
    // Recording is a switch for the whole process, so TearDown turns it off again for the tests
    // that follow.
    DrawRecord::set_enabled(true);
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    Headless::TearDown();
  }
  // The lock is needed because the download runs on its own thread and changes the same state.
  void set(update::UpdateState st) {
    std::lock_guard lock(handle_.shared->mu);
    handle_.shared->state = std::move(st);
  }
  // One frame with the button at (10, 10); returns the cursor's height after it.
  float draw(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    begin(mouse, down);
    DrawRecord::begin_frame();
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    update::banner(app_->frame_context());
    // The cursor has to be read before the frame ends. A value still at 10 means that the banner
    // took no space.
    const float after = ImGui::GetCursorScreenPos().y;
    DrawRecord::end_frame();
    end();
    return after;
  }
  // Finds the first item with exactly this text, or null. The pointer leads into the last frame's
  // record, so look the item up again after each draw().
  const DrawnItem* item(std::string_view text) {
    const auto& items = DrawRecord::last_frame();
    auto it = std::find_if(items.begin(), items.end(), [&](const DrawnItem& d) { return d.text == text; });
    return it == items.end() ? nullptr : &*it;
  }
  const DrawnItem* tooltip() {
    const auto& items = DrawRecord::last_frame();
    auto it = std::find_if(items.begin(), items.end(),
                           [](const DrawnItem& d) { return d.kind == DrawnItem::Kind::Tooltip; });
    return it == items.end() ? nullptr : &*it;
  }

  // Members are destroyed in reverse order, so app_ goes first, while the engine, the update
  // handle and the folder it was given still exist. Keep it last.
  TempDir dir_;
  update::UpdateHandle handle_;
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
};

TEST_F(BannerDrawing, IdleAndFailedTakeNoSpace) {
  // A failed update is treated like no update: no button, no message and no gap in the rail.
  for (update::UpdateState st : {update::UpdateState{update::Idle{}}, update::UpdateState{update::Failed{"x"}}}) {
    set(st);
    EXPECT_EQ(draw(), 10.0f);
    EXPECT_TRUE(DrawRecord::last_frame().empty());
  }
}

TEST_F(BannerDrawing, OfferWithBadgeAndHover) {
  set(update::Available{manifest("0.7.3", versions(3))});
  const float after = draw();
  const DrawnItem* button = item("update:button");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->colour, 0x23a55au);
  EXPECT_EQ(button->min.x, 10);
  EXPECT_EQ(button->max.x - button->min.x, 48);
  EXPECT_EQ(button->max.y - button->min.y, 48);
  // 8 points after the button (and the layout's item spacing).
  EXPECT_GE(after, 10 + 48 + 8);
  const DrawnItem* pill = item("update:badge");
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->colour, 0xe5484du);
  EXPECT_EQ(pill->max.x - pill->min.x, 20);
  EXPECT_EQ(pill->max.y - pill->min.y, 20);
  // Centred 6 points in from the bottom-right corner.
  EXPECT_EQ((pill->min.x + pill->max.x) / 2, 10 + 48 - 6);
  // Both centres come to 52, so the pill of 20 reaches from 42 to 62 and sticks out 4 points past
  // the button's edge at 58.
  EXPECT_EQ((pill->min.y + pill->max.y) / 2, 10 + 48 - 6);
  const DrawnItem* ring = item("update:badge-ring");
  ASSERT_TRUE(ring);
  // The same colour that the window test below finds as the rail's background, so the ring looks
  // like a gap between button and badge.
  EXPECT_EQ(ring->colour, 0x15110fu);
  // 3 points more than the pill on each side: 20 + 6.
  EXPECT_EQ(ring->max.x - ring->min.x, 26);
  const DrawnItem* count = item("3");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->colour, 0xffffffu);
  EXPECT_EQ(count->size, 12);
  EXPECT_EQ(tooltip(), nullptr);

  // Under the pointer: the lighter fill and the hover text.
  draw(ImVec2(34, 34));
  // 34 is 10 + 24, the middle of the button. The second frame is the one checked, after the
  // pointer has already rested there for one.
  draw(ImVec2(34, 34));
  ASSERT_TRUE(item("update:button"));
  EXPECT_EQ(item("update:button")->colour, 0x2dc76du);
  ASSERT_TRUE(tooltip());
  EXPECT_EQ(tooltip()->text, "Update to Tovra 0.7.3 (3 updates behind) (restarts Tovra and puts you back where you were)");

  set(update::Available{manifest("0.7.12", versions(12))});
  draw();
  ASSERT_TRUE(item("9+"));
  // Two characters need more room, so the pill grows from 20 to 24 and is no longer a circle.
  EXPECT_EQ(item("update:badge")->max.x - item("update:badge")->min.x, 24);
  set(update::Available{manifest("0.7.1", versions(1))});
  draw();
  // With one version behind the badge text is empty, and then the pill is not drawn at all.
  EXPECT_EQ(item("update:badge"), nullptr);
}

// Takes the button from an unknown total through 42 of 100 to the finished download, which shows
// "100%" while the install is under way.
TEST_F(BannerDrawing, ProgressAsPercentage) {
  set(update::Downloading{0, 0});
  draw();
  ASSERT_TRUE(item("0%"));
  EXPECT_EQ(item("0%")->size, 13);
  set(update::Downloading{42, 100});
  draw();
  ASSERT_TRUE(item("42%"));
  EXPECT_EQ(item("42%")->colour, 0xffffffu);
  set(update::Ready{"/p.deb", "ab"});
  draw(ImVec2(34, 34));
  draw(ImVec2(34, 34));
  ASSERT_TRUE(item("100%"));
  ASSERT_TRUE(tooltip());
  EXPECT_EQ(tooltip()->text, "Installing…");
}

TEST_F(BannerDrawing, ClickStartsTheDownloadOnlyWhenOffered) {
  LocalHttp http;
  http.set("/p.deb", 200, "0123456789");
  http.hold(true);  // the download waits, so Downloading {0, size} stays
  // With no released list the newer version alone makes the offer.
  update::Manifest m = manifest("0.7.0", {});
  // Points the asset at the test's own server, so the click starts a real transfer that the test
  // can hold back.
  m.linux_deb->url = http.url("/p.deb");
  set(update::Available{m});
  const ImVec2 on(34, 34);
  // Hover, press and release as three frames, since the click is only complete once the button has
  // gone down and come up over the banner.
  draw(on);
  draw(on, true);
  draw(on, false);
  // A named copy, because get_if returns a pointer into it that is used in the lines below.
  const update::UpdateState after = update::snapshot(handle_);
  const auto* d = std::get_if<update::Downloading>(&after);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->received, 0u);
  // The total comes from the manifest's asset, which gives 10, while the server still holds back
  // the body.
  EXPECT_EQ(d->total, 10u);
  // A click while downloading does nothing.
  draw(on, true);
  draw(on, false);
  EXPECT_TRUE(std::holds_alternative<update::Downloading>(update::snapshot(handle_)));
  // Until the hold is lifted the download cannot finish, and the wait below would run to its
  // limit.
  http.hold(false);
  // The thread ends (its checksum is wrong) before the server goes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls with a limit of one minute, so a stuck download fails the check after the loop instead
  // of hanging the run.
  while (std::holds_alternative<update::Downloading>(update::snapshot(handle_)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // All 10 bytes arrive, but their checksum is not "ab", so the state must end as Failed and never
  // reach Ready.
  EXPECT_TRUE(std::holds_alternative<update::Failed>(update::snapshot(handle_)));
}

// tovra-fixture's window with the update state the fixture names: its
// screenshot, and the draw log that says where the button went.
struct Shot {
  images::RgbaImage image;
  std::string log;
  // Gives the pixel as 0xRRGGBB without its alpha. The pixels lie row by row with 4 bytes each: in
  // an image 100 wide, (3, 2) starts at byte (2 * 100 + 3) * 4 = 812. Fractions are cut off, and
  // the point must lie inside the image.
  std::uint32_t at(float x, float y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    return (std::uint32_t{image.pixels[i]} << 16) | (std::uint32_t{image.pixels[i + 1]} << 8) | image.pixels[i + 2];
  }
  // The rectangle of the drawn item named `text`, as {min x, min y, max x, max y}.
  std::optional<std::array<float, 4>> rect(const std::string& text) const {
    // Relies on the log writing "rect" directly after "text", with no spaces. The first match
    // wins, whatever the kind of the item.
    const std::size_t at = log.find("\"text\":\"" + text + "\",\"rect\":[");
    if (at == std::string::npos) return std::nullopt;
    std::array<float, 4> r{};
    // Reading starts after the bracket that opens the rectangle; fewer than four numbers count as
    // not found.
    if (std::sscanf(log.c_str() + log.find('[', at) + 1, "%f,%f,%f,%f", &r[0], &r[1], &r[2], &r[3]) != 4)
      return std::nullopt;
    return r;
  }
};

// Runs the fixture program as a process of its own and reads back the two files it leaves. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failure the Shot may have no image, so callers test its width before reading pixels.
Shot fixture_shot(const std::string& fixture) {
  TempDir dir;
  write_file(dir.path() / "fixture.json", fixture);
  const fs::path png = dir.path() / "shot.png", log = dir.path() / "draw.jsonl";
  // The program's home lies in the temporary folder too, so a run neither sees nor changes a
  // user's real data.
  RunResult r = run(fixture_program(), {(dir.path() / "fixture.json").string()},
                    {"TOVRA_HOME=" + (dir.path() / "home").string(), "TOVRA_SCREENSHOT=" + png.string(),
                     "TOVRA_DRAW_LOG=" + log.string(), "TOVRA_SCREENSHOT_FRAMES=5"});
  EXPECT_EQ(r.status, 0) << r.err;
  Shot s;
  const std::string bytes = read_file(png);
  auto image = images::decode_png(images::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(image.ok());
  if (image.ok()) s.image = std::move(image).value();
  // Read into memory here, because the folder is removed when the function returns.
  s.log = read_file(log);
  return s;
}

TEST(UpdateBannerWindow, GreenButtonWithItsBadge) {
  // Three versions newer than the build are listed, which is where the badge's 3 comes from.
  const Shot s = fixture_shot(R"({"update": {"version": "0.7.3", "released": ["0.7.1", "0.7.2", "0.7.3"]}})");
  ASSERT_GT(s.image.width, 0u);
  const auto button = s.rect("update:button");
  ASSERT_TRUE(button) << s.log;
  // In the rail, under the home button's separator.
  EXPECT_LT((*button)[0], 72);
  EXPECT_LT((*button)[2], 72);
  const auto separator = s.rect("rail:separator");
  ASSERT_TRUE(separator) << s.log;
  EXPECT_GE((*button)[1], (*separator)[3]);
  // The centre is the base for the samples: (-14, -6) from it is about 15 away, well inside the
  // radius of 24. The corner sample, 23 off in both directions, is about 32.5 away and so outside
  // the circle.
  const float cx = ((*button)[0] + (*button)[2]) / 2, cy = ((*button)[1] + (*button)[3]) / 2;
  // The fill left of the arrow's shaft, and the white shaft.
  EXPECT_EQ(s.at(cx - 14, cy - 6), 0x23a55au);
  EXPECT_EQ(s.at(cx, cy - 4), 0xffffffu);
  // Outside the circle: the rail.
  EXPECT_EQ(s.at((*button)[0] + 1, (*button)[1] + 1), 0x15110fu);
  const auto pill = s.rect("update:badge");
  ASSERT_TRUE(pill) << s.log;
  // Near the pill's left edge, to miss the digit in its middle.
  EXPECT_EQ(s.at((*pill)[0] + 3, ((*pill)[1] + (*pill)[3]) / 2), 0xe5484du);
  // Searched in the raw log because rect() ignores the kind, and here the 3 has to be drawn as
  // text.
  EXPECT_NE(s.log.find(R"("kind":"text","text":"3")"), std::string::npos) << s.log;
}

TEST(UpdateBannerWindow, DownloadAtFortyTwoPercent) {
  const Shot s = fixture_shot(R"({"update": {"received": 42, "total": 100}})");
  ASSERT_GT(s.image.width, 0u);
  const auto button = s.rect("update:button");
  ASSERT_TRUE(button) << s.log;
  // The button keeps its green fill during the download. The sample is 6 points from the left
  // edge, beside the text.
  EXPECT_EQ(s.at((*button)[0] + 6, ((*button)[1] + (*button)[3]) / 2), 0x23a55au);
  const auto text = s.rect("42%");
  ASSERT_TRUE(text) << s.log;
  // Centred in the button.
  EXPECT_NEAR((*text)[0] + (*text)[2], (*button)[0] + (*button)[2], 1.0);
  // The sums are twice the centres, so a tolerance of 1 allows half a point between them.
  EXPECT_NEAR((*text)[1] + (*text)[3], (*button)[1] + (*button)[3], 1.0);
  // Some of the text is white.
  bool white = false;
  // Edge pixels of the letters blend with the green, so the scan over the text's box asks for just
  // one pixel of full white.
  for (float y = (*text)[1]; y < (*text)[3]; ++y)
    for (float x = (*text)[0]; x < (*text)[2]; ++x) white = white || s.at(x, y) == 0xffffffu;
  EXPECT_TRUE(white);
}

}  // namespace
}  // namespace tovra::test
