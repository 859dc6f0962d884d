// The navigation views in the whole App over the fake engine, frame by
// frame in a context without a window: the rail's selection and the stage,
// the welcome screen's name and buttons, leaving a conversation, the status
// box's "Retry now", and menu entries chosen in open menus.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/app_driver.h"

namespace tovra::test {
namespace {

using namespace app;

// Most tests start from this state. k1 is connected and holds the call: the session 2 and channel
// 5 under "call" match the own entry in its voice list. k2 has failed, and the part after "failed:
// " is the reason its status box shows. Conversation 900 on k1 gives a test something to open and
// leave.
constexpr const char* kTwoServers = R"({"own_id": "me", "display_name": "Ada",
 "call": {"server": "k1", "channel": 5, "session": 2},
 "servers": [{"key": "k1", "name": "Campfire", "status": "connected", "features": ["dms"], "me": "me",
   "channels": [{"id": 1, "kind": "text", "name": "general"}, {"id": 5, "kind": "voice", "name": "Lounge"}],
   "members": [{"user_id": "me", "name": "Ada", "online": true, "role": "owner"},
               {"user_id": "ann", "name": "Ann", "online": true}],
   "voice": [{"session": 2, "user_id": "me", "channel": 5}],
   "dms": [{"id": 900, "with": "ann", "last_message": 3}]},
  {"key": "k2", "name": "Lodge", "status": "failed: refused", "me": "me",
   "members": [{"user_id": "me", "name": "Ada", "online": true}]}]})";

// Tests find a widget by its text in the last drawn frame and click its centre, so a change to the
// state needs a frame before its widgets can be found. The using lines keep the base class's frame
// and click overloads visible, which the ones declared here would otherwise hide.
class NavClicks : public AppDriver {
 protected:
  using AppDriver::frame;
  // A frame with `button` (0 primary, 1 secondary) held when `down`.
  void frame(ImVec2 mouse, bool down, int button) {
    // Primary and secondary are separate fields, so at most one is set; with down false neither is
    // held, whatever the button number.
    frame(FrameInput{mouse, down && button == 0, {}, {}, down && button == 1});
  }
  // The first match wins when a text is drawn twice. The pointer leads into the last frame's
  // record, so callers take the coordinates out before they draw again.
  const DrawnItem* item(const std::string& text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == text) return &d;
    // Null means the text was not drawn, which the tests also use to show that a menu has closed.
    return nullptr;
  }
  using AppDriver::click;
  // A press and release of `button` at `at`, and one frame more for what it opened.
  void press(ImVec2 at, int button) {
    // The pointer arrives with the button up, so the press in the next frame lands on an item that
    // is already hovered.
    frame(at);
    frame(at, true, button);
    frame(at);
    frame(at);
  }
  // False means the text was not on screen and no frame was drawn, so a caller can try another
  // label without side effects.
  bool click(const std::string& text, int button = 0) {
    const DrawnItem* d = item(text);
    if (!d) return false;
    // The centre is worked out before press draws its first frame: a box from (10, 20) to (50, 40)
    // is clicked at (30, 30).
    press(ImVec2((d->min.x + d->max.x) / 2, (d->min.y + d->max.y) / 2), button);
    return true;
  }
  // Counts whole lines of the engine's call log, so "reconnect k2" does not match a longer line.
  // The log keeps growing through a test, so a second click raises the count to 2.
  std::size_t count(const std::string& line) {
    const auto calls = engine_->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), line));
  }
};

TEST_F(NavClicks, TheCallsServerKeepsTheStageAnotherHidesIt) {
  start(kTwoServers);
  app_->nav().select_server("k2");
  // The stage is opened by hand with k2 selected, so the first click has to leave it open and the
  // second has to close it.
  app_->call_view().stage_open = true;
  frame();
  ASSERT_TRUE(click("rail:server:k1"));
  EXPECT_EQ(app_->nav().selected_server, std::optional<std::string>("k1"));
  EXPECT_TRUE(app_->call_view().stage_open);
  ASSERT_TRUE(click("rail:server:k2"));
  EXPECT_EQ(app_->nav().selected_server, std::optional<std::string>("k2"));
  EXPECT_FALSE(app_->call_view().stage_open);
  // Home, then a server again: the home view closes.
  ASSERT_TRUE(click("rail:home"));
  EXPECT_TRUE(app_->nav().home_view);
  // k2 was already the server picked before Home, so choosing it again must still leave the home
  // view.
  ASSERT_TRUE(click("rail:server:k2"));
  EXPECT_FALSE(app_->nav().home_view);
}

TEST_F(NavClicks, WelcomeNameGoesOutOnlyWhenItChanged) {
  start(R"({"own_id": "me", "display_name": "Ada"})");
  ASSERT_NE(item("Welcome to Tovra"), nullptr);
  EXPECT_EQ(app_->drafts().welcome_name, "Ada");  // filled from the display name
  // The text goes straight into the draft, not through key presses. The click gives the field the
  // focus, and losing it at (5, 5) is what may send the name.
  auto edit_and_leave = [&](const std::string& text) {
    app_->drafts().welcome_name = text;
    ASSERT_TRUE(click("welcome:name"));
    frame(ImVec2(5, 5));
    frame(ImVec2(5, 5), true);  // a click elsewhere takes the focus away
    frame(ImVec2(5, 5));
    frame(ImVec2(5, 5));
  };
  // Trimmed, this equals the display name, so leaving the field sends nothing.
  edit_and_leave("  Ada  ");
  EXPECT_EQ(count("update_profile Ada"), 0u);
  edit_and_leave(" Bea ");
  EXPECT_EQ(count("update_profile Bea"), 1u);
}

TEST_F(NavClicks, CreateAServerRenamesFirst) {
  start(R"({"own_id": "me", "display_name": "Ada"})");
  // The field never gets the focus here, so the button itself has to send the pending name,
  // trimmed to "Bea".
  app_->drafts().welcome_name = "Bea ";
  ASSERT_TRUE(click("Create a server"));
  EXPECT_EQ(count("update_profile Bea"), 1u);
  ASSERT_TRUE(app_->dialog_state().dialog);
  EXPECT_TRUE(std::holds_alternative<modal::CreateServer>(*app_->dialog_state().dialog));
  ASSERT_TRUE(app_->dialog_state().wizard);
}

TEST_F(NavClicks, JoinAServerOpensTheJoinDialog) {
  start(R"({"own_id": "me", "display_name": "Ada"})");
  ASSERT_TRUE(click("welcome:join"));
  ASSERT_TRUE(app_->dialog_state().dialog);
  // The whole value is compared, so the dialog must open with an empty link and nothing in its
  // second field.
  EXPECT_EQ(*app_->dialog_state().dialog, ModalDialog(modal::JoinServer{"", std::nullopt}));
  EXPECT_EQ(count("update_profile Ada"), 0u);
}

TEST_F(NavClicks, LeavingAConversationClearsTheViewOnce) {
  start(kTwoServers);
  app_->nav().home_view = true;
  app_->nav().open_dm = std::pair(std::string("k1"), std::int64_t{900});
  frame();
  frame();
  // Two frames have been drawn but the view is reported once, not per frame.
  ASSERT_EQ(count("view_channel k1 900"), 1u);
  app_->nav().open_dm = std::nullopt;
  // Several frames, so that a clear_view sent again on each one would raise the count above 1.
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(count("clear_view"), 1u);
  EXPECT_NE(item("Friends"), nullptr);
}

TEST_F(NavClicks, RetryNowReconnectsOncePerClick) {
  start(kTwoServers);
  app_->nav().select_server("k2");
  frame();
  ASSERT_NE(item("connection-box:failed"), nullptr);
  ASSERT_NE(item("refused"), nullptr);
  // The second label is tried only when the first is not drawn, so one line makes one press and
  // the exact counts below hold.
  ASSERT_TRUE(click("button:Retry now") || click("Retry now"));
  EXPECT_EQ(count("reconnect k2"), 1u);
  ASSERT_TRUE(click("button:Retry now") || click("Retry now"));
  EXPECT_EQ(count("reconnect k2"), 2u);
}

TEST_F(NavClicks, DeleteChannelActsAtOnceLeaveServerAsksFirst) {
  start(kTwoServers);
  app_->nav().select_server("k1");
  frame();
  ASSERT_TRUE(click("general", 1));
  ASSERT_NE(item("Delete channel"), nullptr);
  ASSERT_TRUE(click("Delete channel"));
  const auto calls = engine_->calls();
  // Looks for the server prefix and the operation name, not the whole message, so the order of its
  // fields does not matter here.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("send k1 ", 0) == 0 && c.find("delete_channel") != std::string::npos;
  }));
  EXPECT_FALSE(app_->dialog_state().dialog);
  EXPECT_EQ(item("Delete channel"), nullptr);  // the menu closed

  ASSERT_TRUE(click("rail:server:k1", 1));
  ASSERT_TRUE(click("Leave server"));
  ASSERT_TRUE(app_->dialog_state().dialog);
  EXPECT_EQ(*app_->dialog_state().dialog, ModalDialog(modal::LeaveServer{"k1", "Campfire"}));
  // The menu entry opens the confirmation alone; removing the server at this point would skip the
  // question.
  EXPECT_EQ(count("remove_server k1"), 0u);
}

TEST_F(NavClicks, ParticipantVolumeToZero) {
  start(R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire", "status": "connected", "me": "me",
     "channels": [{"id": 5, "kind": "voice", "name": "Lounge"}],
     "members": [{"user_id": "me", "name": "Me", "online": true}, {"user_id": "ann", "name": "Annika", "online": true}],
     "voice": [{"session": 3, "user_id": "ann", "channel": 5}]}]})");
  app_->nav().select_server("k1");
  frame();
  const DrawnItem* row = nullptr;
  // Annika is a member and also sits in the voice channel, so her name may be drawn more than
  // once. The match must begin left of x 312, and the last such one is kept.
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == "Annika" && d.min.x < 312) row = &d;
  ASSERT_NE(row, nullptr);
  press(ImVec2((row->min.x + row->max.x) / 2, (row->min.y + row->max.y) / 2), 1);
  const DrawnItem* slider = item("volume");
  ASSERT_NE(slider, nullptr);
  // One unit inside the left edge, where the slider gives its lowest value. The point is copied
  // before the click draws new frames.
  const ImVec2 left(slider->min.x + 1, (slider->min.y + slider->max.y) / 2);
  click(left);
  EXPECT_EQ(count("set_user_volume ann 0"), 1u);
  EXPECT_NE(item("volume"), nullptr);  // the slider leaves the menu open
}

TEST_F(NavClicks, RolesSubmenuSendsTheWholeList) {
  start(R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire", "status": "connected", "me": "me",
     "roles": [{"id": 10, "name": "Helpers", "position": 3}, {"id": 11, "name": "Crew", "position": 2}],
     "members": [{"user_id": "me", "name": "Me", "online": true, "role": "owner"},
                 {"user_id": "ann", "name": "Ann", "online": true, "roles": [11]}]}]})");
  app_->nav().select_server("k1");
  frame();
  ASSERT_TRUE(click("member:online:ann", 1));
  const DrawnItem* roles = item("Roles");
  ASSERT_NE(roles, nullptr);
  const ImVec2 over((roles->min.x + roles->max.x) / 2, (roles->min.y + roles->max.y) / 2);
  // Opening by hover may take more than one frame, so up to three are tried, stopping as soon as
  // the entry appears.
  for (int i = 0; i < 3 && !item("Helpers"); ++i) frame(over);
  ASSERT_NE(item("Helpers"), nullptr);
  // The submenu settles where it fits (it may flip to the left), then a
  // click on its box.
  frame(over);
  frame(over);
  const DrawnItem* helpers = item("Helpers");
  ASSERT_NE(helpers, nullptr);
  // Near the left edge, where the box is, and measured again because the submenu may have moved.
  const ImVec2 box(helpers->min.x + 8, (helpers->min.y + helpers->max.y) / 2);
  click(box);
  const auto calls = engine_->calls();
  // Role 11, already held, stays first and the new 10 goes after it, although Helpers has the
  // higher position. The message carries the full list, not just the change.
  EXPECT_NE(std::find(calls.begin(), calls.end(), R"(send k1 {"op":"set_member_roles","user_id":"ann","roles":[11,10]})"),
            calls.end()) << ::testing::PrintToString(calls);
  EXPECT_NE(item("Helpers"), nullptr);  // a role box leaves the menu open
}

TEST_F(NavClicks, NoTooltipOverAnOpenMenu) {
  start(kTwoServers);
  frame();
  const DrawnItem* button = item("rail:server:k1");
  ASSERT_TRUE(button);
  const ImVec2 at((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
  // Reads the last drawn frame, so it must be called again after each frame.
  auto tooltips = [] {
    std::vector<std::string> out;
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Tooltip) out.push_back(d.text);
    return out;
  };
  // Resting on the server's button shows its name.
  for (int i = 0; i < 3; ++i) frame(at);
  EXPECT_EQ(tooltips(), std::vector<std::string>{"Campfire"});
  // Its menu open, with the pointer still there, or moving onto the menu:
  // the name no longer covers the entries.
  press(at, 1);
  ASSERT_TRUE(item("Invite people"));
  // As many frames as brought the name up before the menu was open, so a tooltip that needs a
  // short rest would have time to show.
  for (int i = 0; i < 3; ++i) {
    frame(at);
    EXPECT_EQ(tooltips(), std::vector<std::string>{});
  }
  const DrawnItem* entry = item("Invite people");
  ASSERT_TRUE(entry);
  frame(ImVec2(entry->min.x + 4, (entry->min.y + entry->max.y) / 2));
  EXPECT_EQ(tooltips(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovra::test
