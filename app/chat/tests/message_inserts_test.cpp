// The message list's inserts drawn in a context without a window: the
// blocked-run row's texts and its Show/Hide switch, the channel openings'
// texts, the fallback server record.
#include "app/chat/message_inserts.h"

#include <gtest/gtest.h>

#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

// Checks the list's inserts through their text functions and through blocked-run rows drawn
// headless. A helper draws both rows inside one ImGui frame, itself inside one DrawRecord frame,
// and returns the switch texts with their rectangles. The centre of such a rectangle is where the
// next click goes. The set of revealed ids lives in the fixture, so a click in one frame shows in
// the text of a later one.
TEST(BlockedRun, Texts) {
  EXPECT_EQ(chat::blocked_run_text(1), "1 blocked message");
  EXPECT_EQ(chat::blocked_run_text(2), "2 blocked messages");
  EXPECT_EQ(chat::blocked_run_text(3), "3 blocked messages");
}

class BlockedRunClicks : public Headless {
 protected:
  // One frame with two runs (first ids 10 and 20); the switch texts drawn.
  std::vector<app::DrawnItem> frame(ImVec2 mouse, bool down) {
    app::DrawRecord::begin_frame();
    begin(mouse, down);
    for (std::int64_t id : {10, 20}) {
      // Both rows come from the same function in one window, so the pushed id keeps their widgets
      // apart.
      ImGui::PushID(static_cast<int>(id));
      chat::blocked_run_row(id == 10 ? 3 : 1, revealed.contains(id), id, revealed);
      ImGui::PopID();
    }
    end();
    app::DrawRecord::end_frame();
    std::vector<app::DrawnItem> out;
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.text == "Show" || d.text == "Hide") out.push_back(d);
    return out;
  }
  // Move, press and release take a frame each, as ImGui needs to see the button change between
  // frames. The items drawn here are dropped, so a caller draws another frame to see the new text.
  void click(const app::DrawnItem& d) {
    const ImVec2 at((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2);
    frame(at, false);
    frame(at, true);
    frame(at, false);
  }
  std::set<std::int64_t> revealed;
};

TEST_F(BlockedRunClicks, ShowThenHideEachRunByItself) {
  app::DrawRecord::set_enabled(true);
  auto s = frame({-100, -100}, false);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].text, "Show");
  EXPECT_EQ(s[0].colour, 0xffad7au);
  click(s[0]);
  EXPECT_EQ(revealed, (std::set<std::int64_t>{10}));
  s = frame({-100, -100}, false);
  EXPECT_EQ(s[0].text, "Hide");
  EXPECT_EQ(s[1].text, "Show");  // the other run stays collapsed
  click(s[1]);
  EXPECT_EQ(revealed, (std::set<std::int64_t>{10, 20}));
  // Drawn again so that the click uses the run's current rectangle and not one from before the
  // second run opened.
  s = frame({-100, -100}, false);
  click(s[0]);
  EXPECT_EQ(revealed, (std::set<std::int64_t>{20}));
  app::DrawRecord::set_enabled(false);
}

TEST(ChannelOpening, Texts) {
  Channel text, voice;
  text.name = "general";
  voice.name = "Lounge";
  voice.kind = ChannelKind::Voice;
  EXPECT_EQ(chat::channel_intro_title(text), "Welcome to #general!");
  EXPECT_EQ(chat::channel_intro_line(text), "This is the start of the #general channel.");
  EXPECT_EQ(chat::channel_intro_title(voice), "Lounge chat");
  EXPECT_EQ(chat::channel_intro_line(voice),
            "Messages here stay with the voice channel \u2014 handy for links while you talk.");
}

TEST(FallbackServer, OneEmptyRecord) {
  const state::ServerState& a = chat::fallback_server();
  EXPECT_EQ(&a, &chat::fallback_server());
  EXPECT_TRUE(a.key.empty() && a.name.empty() && a.members.empty() && a.channels.empty() && a.roles.empty());
  // An id without a member record is shown as "user-" and its first six characters.
  EXPECT_EQ(a.display_name("abcdefgh"), "user-abcdef");
}

}  // namespace
}  // namespace tovra::test
