// Clicks on the lists through the whole App over the fake engine, frame by
// frame in a context without a window: what each click changes in the App
// and which engine calls follow.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/chat/message_list.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/testing/fake_window.h"

namespace tovra::test {
namespace {

using namespace app;

// The tests lean on particular entries here. The call already sits in channel 5, so a click on
// "Lounge" has nothing to join while one on "Games" does. Ann's "incoming" relation gives the
// Accept and Ignore buttons something to answer, and conversation 900 is the id the home list has
// to select. Ann is also both a voice participant and a member, so her name is drawn more than
// once and the tests must pick the right one.
constexpr const char* kFixture = R"({"own_id": "me", "call": {"server": "k1", "channel": 5, "session": 2},
 "servers": [{"key": "k1", "name": "Campfire", "status": "connected", "features": ["dms"], "me": "me",
   "bug_reports": true, "new_bug_reports": 1,
   "channels": [{"id": 1, "kind": "text", "name": "general"}, {"id": 2, "kind": "text", "name": "random"},
                {"id": 5, "kind": "voice", "name": "Lounge"}, {"id": 6, "kind": "voice", "name": "Games"}],
   "members": [{"user_id": "me", "name": "Me", "online": true, "role": "owner"},
               {"user_id": "ann", "name": "Ann", "online": true}],
   "voice": [{"session": 2, "user_id": "me", "channel": 5}, {"session": 3, "user_id": "ann", "channel": 5}],
   "relations": {"ann": "incoming"}, "dms": [{"id": 900, "with": "ann", "last_message": 3}]}]})";

class ListsClicks : public Headless {
 protected:
  // SetUp calls this, not a constructor, so a derived class's override is the one that runs and a
  // suite swaps its data by overriding this alone.
  virtual std::string fixture() const { return kFixture; }
  void SetUp() override {
    Headless::SetUp();
    // Two clicks on one row follow each other within a few frames; with a window of 0 seconds
    // ImGui counts them as two single clicks, not as a double click.
    ImGui::GetIO().MouseDoubleClickTime = 0;
    engine_ = FakeEngine::from_json(fixture(), dir_.path()).value();
    app_ = std::make_unique<App>(engine_, AppStart{dir_.path(), AppClock::now(), std::nullopt, "Tovra", {}});
    // Recording has to be on before the first frame, because click() looks for its target in the
    // frame drawn last.
    DrawRecord::set_enabled(true);
    frame();
  }
  void TearDown() override {
    // The switch is static and would stay on for later tests in this process. The App goes before
    // the base class undoes its own set-up.
    DrawRecord::set_enabled(false);
    app_.reset();
    Headless::TearDown();
  }
  // The default position lies outside the display with the button up, so a bare frame() redraws
  // with nothing hovered.
  void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  // Hover, press and release at the middle of the item drawn with `text`
  // (the nth one), moved by `dx`.
  bool click(const std::string& text, float dx = 0, int nth = 0) {
    // The pointer leads into the last frame's record. nth is lowered only when the text matches,
    // so nth = 1 skips one match and takes the second.
    const DrawnItem* d = nullptr;
    for (const auto& item : DrawRecord::last_frame())
      if (item.text == text && nth-- == 0) {
        d = &item;
        break;
      }
    // No frame has run in this case, so callers assert on the result; otherwise a missing item
    // would look like a click without effect.
    if (!d) return false;
    // The point is copied out before any frame runs, since the next frame() records anew and `d`
    // no longer counts. Press and release then take a frame each, because ImGui sees a click as a
    // change of MouseDown between frames.
    const ImVec2 at((d->min.x + d->max.x) / 2 + dx, (d->min.y + d->max.y) / 2);
    frame(at);
    frame(at, true);
    frame(at);
    return true;
  }
  // Positive steps scroll up in ImGui. The value goes back to 0 so that a later frame() does not
  // scroll again.
  void wheel(ImVec2 at, float steps) {
    ImGui::GetIO().MouseWheel = steps;
    frame(at);
    ImGui::GetIO().MouseWheel = 0;
  }
  // Matches the whole text in the last frame only. Shapes are recorded under a role name such as
  // "participant:message", so they are found in the same way as words.
  bool drawn(const std::string& text) {
    const auto& items = DrawRecord::last_frame();
    return std::any_of(items.begin(), items.end(), [&](const DrawnItem& d) { return d.text == text; });
  }
  // Compares the whole line, arguments included: "join_voice k1 6" does not answer for "join_voice
  // k1 5".
  bool called(const std::string& line) {
    const auto calls = engine_->calls();
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }

  // Declared first and so destroyed last: the engine and the App are both given its path.
  TempDir dir_;
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
};

TEST_F(ListsClicks, ChannelRows) {
  ASSERT_TRUE(click("random"));
  EXPECT_EQ(app_->nav().selected_channel("k1"), 2);
  EXPECT_FALSE(app_->call_view().stage_open);
  // The voice channel of the running call: only the stage, no call.
  ASSERT_TRUE(click("Lounge"));
  EXPECT_TRUE(app_->call_view().stage_open);
  EXPECT_FALSE(called("join_voice k1 5"));
  // Opening the stage leaves the text channel chosen before it selected.
  EXPECT_EQ(app_->nav().selected_channel("k1"), 2);
  // Another voice channel: a join, and the stage.
  ASSERT_TRUE(click("Games"));
  EXPECT_TRUE(called("join_voice k1 6"));
  EXPECT_TRUE(app_->call_view().stage_open);
}

TEST_F(ListsClicks, ParticipantRowTogglesTheCardAndOnlyOthersHaveTheMessageButton) {
  // Ann's row, hovered: her message button; the own row has none.
  ASSERT_TRUE(click("Ann", 0));
  ASSERT_TRUE(app_->lists().profile_card);
  EXPECT_EQ(app_->lists().profile_card->user, "ann");
  // The click set the card during its last frame; one more frame draws it with the pointer away
  // from the row.
  frame();
  EXPECT_TRUE(drawn("SAFETY CODE"));
  ASSERT_TRUE(click("Ann", 0));
  EXPECT_FALSE(app_->lists().profile_card);
  frame();
  EXPECT_FALSE(drawn("SAFETY CODE"));

  const DrawnItem* me = nullptr;
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == "Me" && d.size == 13.5f) me = &d;
  ASSERT_NE(me, nullptr);
  // 20 pixels past the name's end is off the text but still on the row.
  frame(ImVec2(me->max.x + 20, (me->min.y + me->max.y) / 2));
  EXPECT_FALSE(drawn("participant:message"));
  // Looked up again because the hover frame above replaced the record that `me` pointed into.
  const DrawnItem* ann = nullptr;
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == "Ann" && d.size == 13.5f) ann = &d;
  ASSERT_NE(ann, nullptr);
  frame(ImVec2(ann->max.x + 20, (ann->min.y + ann->max.y) / 2));
  EXPECT_TRUE(drawn("participant:message"));
  ASSERT_TRUE(click("participant:message"));
  EXPECT_TRUE(called("open_dm k1 ann"));
  EXPECT_FALSE(app_->lists().profile_card);  // the button is not the row
}

TEST_F(ListsClicks, BugReportsRowAndMemberRow) {
  ASSERT_TRUE(click("bug-reports"));
  ASSERT_TRUE(app_->dialog_state().dialog);
  EXPECT_TRUE(std::holds_alternative<modal::BugReports>(*app_->dialog_state().dialog));
  EXPECT_TRUE(called("list_bugs k1"));
  // An open dialog would otherwise still be there for the row clicks below.
  app_->dialog_state().close_dialog();
  frame();
  // A member row: another member opens a conversation, the own row nothing.
  const auto before = engine_->calls().size();
  const DrawnItem* me = nullptr;
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == "Me" && d.size == 14 && d.min.x > 1040) me = &d;
  ASSERT_NE(me, nullptr);
  const ImVec2 at(me->min.x, (me->min.y + me->max.y) / 2);
  frame(at);
  frame(at, true);
  frame(at);
  EXPECT_EQ(engine_->calls().size(), before);
  // Counts the "Ann" items drawn before the one in the member column, which is the index click()
  // needs: one earlier match gives 1. Without a member row the count equals the number of matches,
  // click() finds nothing and the assertion fails.
  int nth = 0;
  for (const auto& d : DrawRecord::last_frame()) {
    if (d.text == "Ann" && d.size == 14 && d.min.x > 1040) break;
    nth += d.text == "Ann";
  }
  ASSERT_TRUE(click("Ann", 0, nth));
  EXPECT_TRUE(called("open_dm k1 ann"));
}

TEST_F(ListsClicks, HomeListAndFriendButtons) {
  app_->nav().home_view = true;
  app_->nav().friends_tab = 2;  // Pending: Ann's request
  frame();
  // Ignore comes first, and the Accept click after it needs the request to be still listed, so the
  // order relies on the fake engine keeping it.
  ASSERT_TRUE(click("Ignore"));
  EXPECT_TRUE(called("remove_friend ann"));
  ASSERT_TRUE(click("Accept"));
  EXPECT_TRUE(called("accept_friend ann"));
  // A conversation row selects the conversation; "Friends" goes back.
  int nth = 0;
  for (const auto& d : DrawRecord::last_frame()) {
    // Left of 312 is the conversation list; the friends page draws "Ann" further right.
    if (d.text == "Ann" && d.min.x < 312) break;
    nth += d.text == "Ann";
  }
  ASSERT_TRUE(click("Ann", 0, nth));
  EXPECT_EQ(app_->nav().open_dm, std::pair(std::string("k1"), std::int64_t{900}));
  ASSERT_TRUE(click("Friends"));
  EXPECT_FALSE(app_->nav().open_dm);
  EXPECT_TRUE(called("clear_view"));
}

// Conversations on two servers, the second one not connected.
class TwoServers : public ListsClicks {
 protected:
  // Bob is online in the member data while his server is reconnecting, which separates the two
  // conditions for the dot. Eve's conversation has no last_message and she is not among the
  // members.
  std::string fixture() const override {
    return R"({"own_id": "me", "servers": [
      {"key": "k1", "name": "Campfire", "status": "connected", "features": ["dms"],
       "members": [{"user_id": "ann", "name": "Ann", "online": true}],
       "dms": [{"id": 900, "with": "ann", "last_message": 3}]},
      {"key": "k2", "name": "Lodge", "status": "reconnecting: lost",
       "members": [{"user_id": "bob", "name": "Bob", "online": true}],
       "dms": [{"id": 901, "with": "bob", "last_message": 4}, {"id": 902, "with": "eve"}]}]})";
  }
};

TEST_F(TwoServers, ServerNamesUnderTheRowsAndNoDotWhileDisconnected) {
  app_->nav().home_view = true;
  frame();
  frame();
  const auto& items = DrawRecord::last_frame();
  // The iterators point into the last record and hold because no frame runs after this.
  auto left = [&](const std::string& text) {
    return std::find_if(items.begin(), items.end(), [&](const DrawnItem& d) { return d.text == text && d.min.x < 312; });
  };
  ASSERT_NE(left("Ann"), items.end());
  ASSERT_NE(left("Campfire"), items.end());
  ASSERT_NE(left("Lodge"), items.end());
  // Allows the two text boxes to overlap by less than 4 pixels: with "Campfire" starting at 100,
  // "Ann" may end at 103 but not at 104.
  EXPECT_LT(left("Ann")->max.y, left("Campfire")->min.y + 4);  // the server's name under the person's
  EXPECT_EQ(left("Campfire")->size, 11.5f);
  EXPECT_TRUE(drawn("dm:online:ann"));
  EXPECT_FALSE(drawn("dm:online:bob"));  // online, but the server is not connected
  EXPECT_EQ(left("user-eve"), items.end());  // no message yet, not selected
}

// A channel of 2,000 messages, five minutes apart.
class LongChannel : public ListsClicks {
 protected:
  std::string fixture() const override {
    std::string messages;
    // Ids start at 1 and texts at 0, so "message 0" has id 1 and "message 1999" has id 2000.
    for (int i = 0; i < 2000; ++i)
      messages += (i ? "," : "") + std::string(R"({"id": )") + std::to_string(i + 1) + R"(, "author": "ann", "content": "message )" +
                  std::to_string(i) + R"(", "at": )" + std::to_string(1700000000000 + std::int64_t{i} * 300000) + "}";
    // The history is not marked complete; a complete one would never ask for an older page.
    return R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire", "status": "connected",
      "channels": [{"id": 1, "kind": "text", "name": "general"}],
      "members": [{"user_id": "ann", "name": "Ann", "online": true}],
      "history": [{"channel": 1, "messages": [)" + messages + "]}]}]}";
  }
  int messages_drawn() {
    int n = 0;
    for (const auto& d : DrawRecord::last_frame()) n += d.text.starts_with("message ");
    return n;
  }
};

TEST_F(LongChannel, DrawsOnlyRowsInViewFollowsTheNewestAndAsksForOlderPagesAtTheTop) {
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_TRUE(drawn("message 1999"));
  EXPECT_FALSE(drawn("message 0"));
  EXPECT_GT(messages_drawn(), 5);
  EXPECT_LT(messages_drawn(), 60);
  EXPECT_FALSE(called("fetch_history k1 1 true"));
  // All the way up: the first message, and a request for the page before it.
  for (int i = 0; i < 40 && !drawn("message 0"); ++i) wheel(ImVec2(600, 400), 400);
  EXPECT_TRUE(drawn("message 0"));
  EXPECT_LT(messages_drawn(), 60);
  frame(ImVec2(600, 400));
  EXPECT_TRUE(called("fetch_history k1 1 true"));
}

// The first case meets all the conditions: live, not complete, not loading, less than 40 from the
// top, and content taller than the visible part. Each of the other five breaks just one, with 40
// and 500 against 500 as the exact limits.
TEST(MessageList, WhenToAskForAnOlderPage) {
  struct Case {
    bool live, complete, loading;
    float from_top, content, visible;
    bool want;
  } cases[] = {
      {true, false, false, 39.9f, 900, 500, true},  {true, false, false, 40, 900, 500, false},
      {false, false, false, 0, 900, 500, false},    {true, true, false, 0, 900, 500, false},
      {true, false, true, 0, 900, 500, false},      {true, false, false, 0, 500, 500, false},
  };
  for (const auto& c : cases) {
    state::ChannelView v;
    v.live = c.live;
    v.complete = c.complete;
    v.loading = c.loading;
    EXPECT_EQ(chat::wants_older_page(v, c.from_top, c.content, c.visible), c.want)
        << c.live << c.complete << c.loading << " " << c.from_top << " " << c.content;
  }
}

TEST_F(Headless, EmojiTextJobLeavesASquarePerEmoji) {
  // Three emoji code points but two emoji: the last one is a skin tone that joins the thumb before
  // it.
  const chat::EmojiTextJob job = chat::emoji_text_job("hi \U0001F600 there \U0001F44D\U0001F3FD!", 0);
  ASSERT_EQ(job.emoji.size(), 2u);
  ASSERT_EQ(job.squares.size(), 2u);
  // The expected width is 19.9375 × 0.91, about 18.14.
  for (const auto& sq : job.squares) EXPECT_NEAR(sq.max.x - sq.min.x, 19.9375f * 0.91f, 0.01f);
  EXPECT_LT(job.squares[0].max.x, job.squares[1].min.x);
  EXPECT_EQ(job.layout.rows().size(), 1u);
}

}  // namespace
}  // namespace tovra::test
