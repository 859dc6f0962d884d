// The message list keeps the newest message in view however the frames
// fall: messages from people taking turns (so rows are never grouped) arrive
// one per frame, several between two frames, or with frames to spare, and
// the list changes size in between, as on a loaded machine where frames are
// few and late. Whole App over the fake engine, frame by frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/fake_window.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"

namespace tovra::test {
namespace {

using namespace app;

class MessageFollow : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    std::string messages;
    for (int i = 0; i < 300; ++i)
      messages += (i ? "," : "") + std::string(R"({"id": )") + std::to_string(i + 1) + R"(, "author": ")" +
                  (i % 2 ? "bob" : "ann") + R"(", "content": "old )" + std::to_string(i) + R"(", "at": )" +
                  std::to_string(1700000000000 + std::int64_t{i} * 60000) + "}";
    const std::string fixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire",
      "status": "connected", "channels": [{"id": 1, "kind": "text", "name": "general"}],
      "members": [{"user_id": "ann", "name": "Ann", "online": true}, {"user_id": "bob", "name": "Bob", "online": true},
                  {"user_id": "me", "name": "Me", "online": true}],
      "history": [{"channel": 1, "messages": [)" + messages + "]}]}]}";
    engine_ = FakeEngine::from_json(fixture, dir_.path()).value();
    app_ = std::make_unique<App>(engine_, AppStart{dir_.path(), AppClock::now(), std::nullopt, "Tovra", {}});
    DrawRecord::set_enabled(true);
    for (int i = 0; i < 3; ++i) frame();
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    app_.reset();
    Headless::TearDown();
  }
  void frame() {
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  // A message of several lines (taller than a row is guessed to be before
  // it is drawn), from the author whose turn it is.
  void arrive() {
    const int n = next_++;
    Message m;
    m.id = 1000 + n;
    m.channel_id = 1;
    m.author = n % 2 ? "bob" : "ann";
    m.content = "new " + std::to_string(n) + " first line\nsecond line\nthird line\nend of new " + std::to_string(n);
    m.created_at = 1700000000000 + 300 * 60000 + std::int64_t{n} * 60000;
    auto w = engine_->shared().write();
    w->find_server("k1")->views[1].messages.upsert(std::move(m));
  }
  const DrawnItem* drawn(const std::string& text) const {
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Text && d.text == text) return &d;
    return nullptr;
  }
  // The newest message's last line is drawn whole above the composer.
  ::testing::AssertionResult newest_in_view() const {
    const std::string last = "end of new " + std::to_string(next_ - 1);
    const DrawnItem* line = drawn(last);
    if (!line) {
      auto f = ::testing::AssertionFailure() << "\"" << last << "\" not drawn; drawn:";
      for (const auto& d : DrawRecord::last_frame())
        if (d.kind == DrawnItem::Kind::Text) f << " [" << d.text << " " << d.min.y << "]";
      return f;
    }
    const DrawnItem* input = nullptr;
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == "composer:input") input = &d;
    if (!input) return ::testing::AssertionFailure() << "no composer";
    // The list ends above the composer's panel (16 points of it at least).
    if (line->max.y > input->min.y - 16)
      return ::testing::AssertionFailure() << "\"" << last << "\" ends at " << line->max.y << ", the composer starts at "
                                           << input->min.y;
    return ::testing::AssertionSuccess();
  }

  TempDir dir_;
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  int next_ = 0;
};

TEST_F(MessageFollow, TheNewestStaysInViewWhateverTheFramesBetweenArrivals) {
  struct Schedule {
    const char* name;
    std::vector<int> frames_after;  // frames drawn after each arrival, in turn
  } schedules[] = {
      {"one frame each", {1}},
      {"starved: two or three arrivals to a frame", {0, 1, 0, 0, 1}},
      {"frames to spare", {3}},
      {"uneven", {0, 2, 1, 0, 4, 1}},
  };
  for (const auto& sc : schedules) {
    for (int i = 0; i < 12; ++i) {
      arrive();
      for (int f = 0; f < sc.frames_after[i % sc.frames_after.size()]; ++f) frame();
    }
    // Two frames: one draws the new rows, the next places them by the
    // heights they really had.
    frame();
    frame();
    EXPECT_TRUE(newest_in_view()) << sc.name;
  }
}

TEST_F(MessageFollow, KeepsFollowingWhenTheListChangesSize) {
  // Narrower, wider, and shorter only: the list's height changes while
  // its content does not.
  for (ImVec2 size : {ImVec2(1000, 760), ImVec2(1400, 760), ImVec2(1400, 640), ImVec2(1280, 800)}) {
    arrive();
    ImGui::GetIO().DisplaySize = size;
    frame();
    arrive();
    frame();
    frame();
    EXPECT_TRUE(newest_in_view()) << size.x << " x " << size.y;
  }
  // Someone starts typing: the typing line above the composer takes room
  // from the list; their message comes in the same frame, the next one or
  // later, and the line goes with it or stays.
  struct Typing {
    int frames_between;
    bool line_goes;
  } typings[] = {{0, true}, {1, false}, {3, true}, {0, false}};
  for (const auto& t : typings) {
    engine_->shared().write()->find_server("k1")->typing[1]["bob"] = std::chrono::steady_clock::now();
    for (int f = 0; f < t.frames_between; ++f) frame();
    arrive();
    if (t.line_goes) engine_->shared().write()->find_server("k1")->typing.clear();
    frame();
    frame();
    EXPECT_TRUE(newest_in_view()) << "typing, " << t.frames_between << " frames, line goes " << t.line_goes;
  }
}

}  // namespace
}  // namespace tovra::test
