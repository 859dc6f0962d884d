// One frame's steps over the fake engine with a fake clock, headless: the
// notice rules, the command line's link, the selection, a conversation to
// open, full screen and Escape, the resume window, ended video tracks,
// sounds, focus, the dialog waiting for the wizard and the voice strip.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <memory>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/testing/fake_video.h"
#include "app/testing/fake_window.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;

// The slot that stands for Escape in these tests. `SetUp` maps the key to it and `frame` presses
// it; if the two used different slots, Dear ImGui would see no Escape.
constexpr int kEscape = 256;

// A test changes the engine's shared state, the view state or `now_`, runs `frame()` and looks at
// what the App did to the engine, the window and its own state. No time passes unless a test moves
// `now_`. The App and the fixture hold the same engine, so both see one state.
class FrameSteps : public Headless {
 protected:
  void SetUp() override {
    // The base class goes first because `GetIO` needs a current ImGui context.
    Headless::SetUp();
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscape;
  }
  // May be called again within a test to begin afresh: engine and App are replaced, while `dir_`,
  // `now_`, `window_` and `freed_` carry over. The new App therefore starts at whatever time
  // `now_` has reached.
  void start(const std::string& fixture, std::optional<std::string> link = {},
             std::optional<PendingResume> resume = {}) {
    engine_ = FakeEngine::from_json(fixture, dir_.path()).value();
    AppStart s{dir_.path(), now_, std::move(link), "Tovra", {}};
    s.resume = std::move(resume);
    // The clock reads `now_` at the moment it is asked, so `now_ += 30s` takes effect in the
    // running App.
    s.clock = [this] { return now_; };
    // The textures in these tests have no real handle, so their width serves as the mark that
    // tells which one was freed.
    s.free_texture = [this](const Texture& t) { freed_.push_back(t.width); };
    s.video_uploader = uploader_;
    app_ = std::make_unique<App>(engine_, std::move(s));
  }
  // The key is set before `NewFrame`, where Dear ImGui works out what was pressed. A plain
  // `frame()` afterwards releases it again. The draw record is closed before the caller looks at
  // it, so `last_frame()` then holds this frame's items.
  void frame(bool escape = false) {
    ImGui::GetIO().KeysDown[kEscape] = escape;
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  // Engine calls since the App was made, less the start's device scan.
  std::vector<std::string> calls() {
    // Works on a copy, so repeated calls do not eat into the engine's list. The list must not be
    // empty, as erasing the first element of an empty vector is undefined.
    auto c = engine_->calls();
    c.erase(c.begin());
    return c;
  }
  // Returns a copy, which stays as it was when later frames change the list.
  std::vector<state::Notice> notices() { return engine_->shared().read()->notices; }

  TempDir dir_;
  AppClock::time_point now_ = AppClock::now();
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::vector<int> freed_;
  std::shared_ptr<RecordingUploader> uploader_ = std::make_shared<RecordingUploader>();
};

// Tests lean on the details: k1 comes first and is therefore the fallback selection, it is still
// connecting so a resume has to wait for it, and k2 is connected but has no channels.
const std::string kTwoServers =
    R"({"servers": [{"key": "k1", "name": "One", "status": "connecting",
                     "channels": [{"id": 5, "kind": "voice", "name": "Lounge"}],
                     "dms": [{"id": 900, "with": "u2"}]},
                    {"key": "k2", "name": "Two", "status": "connected"}]})";

TEST_F(FrameSteps, PendingNoticesFollowTheListRules) {
  start("{}");
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("failure " + std::to_string(i));
  // Queued notices are not in the list yet; the next frame moves them there and applies the limit.
  engine_->queue_pending_notices(twenty);
  frame();
  auto n = notices();
  ASSERT_EQ(n.size(), 8u);
  // Twenty come in and eight stay, so the first twelve, numbered 0 to 11, are gone.
  EXPECT_EQ(n.front().text, "failure 12");
  EXPECT_TRUE(std::all_of(n.begin(), n.end(), [](const auto& x) { return x.error; }));

  // The same error three times shows once.
  start("{}");
  engine_->queue_pending_notices({"Couldn't reach k1", "Couldn't reach k1", "Couldn't reach k1"});
  frame();
  ASSERT_EQ(notices().size(), 1u);

  // Nine plain ones: the oldest goes.
  start("{}");
  for (int i = 1; i <= 9; ++i) engine_->push_notice_locked("plain " + std::to_string(i), false);
  frame();
  n = notices();
  ASSERT_EQ(n.size(), 8u);
  EXPECT_EQ(n.front().text, "plain 2");

  // Eight errors and a plain one: the plain one goes before any error.
  start("{}");
  for (int i = 1; i <= 8; ++i) engine_->push_notice_locked("error " + std::to_string(i), true);
  engine_->push_notice_locked("plain", false);
  engine_->queue_pending_notices({"error 10"});
  frame();
  n = notices();
  ASSERT_EQ(n.size(), 8u);
  EXPECT_TRUE(std::all_of(n.begin(), n.end(), [](const auto& x) { return x.error; }));
  // Ten notices were given and eight may stay. The plain one goes first, then the oldest error,
  // which leaves errors 2 to 8 and error 10.
  EXPECT_EQ(n.front().text, "error 2");
  EXPECT_EQ(n.back().text, "error 10");
}

TEST_F(FrameSteps, CommandLineLinkOpensOnce) {
  start(kTwoServers, "tovra://example.org/code/BBBBBBBBBBBB");
  frame();
  ASSERT_NE(app_->dialog_state().opened_link(), nullptr);
  // Closing the dialog would let a link that was still remembered open it again in one of the next
  // two frames.
  app_->dialog_state().close_dialog();
  frame();
  frame();
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST_F(FrameSteps, RemovedSelectionFallsBackToTheFirstServerOrNone) {
  start(kTwoServers);
  // Nothing is selected before the first frame, which picks the first server of the list.
  frame();
  EXPECT_EQ(app_->nav().selected_server, "k1");
  app_->nav().select_server("k2");
  frame();
  EXPECT_EQ(app_->nav().selected_server, "k2");
  // Removes k2, the selected one. The guard from `write()` is a temporary and is gone at the end
  // of the statement, before `frame()` needs the state itself.
  engine_->shared().write()->servers.pop_back();
  frame();
  EXPECT_EQ(app_->nav().selected_server, "k1");
  engine_->shared().write()->servers.clear();
  frame();
  EXPECT_EQ(app_->nav().selected_server, std::nullopt);
}

TEST_F(FrameSteps, ConversationToOpenShowsItAtHome) {
  start(kTwoServers);
  // Opened beforehand so that the check below can tell that showing the conversation closes the
  // stage.
  app_->call_view().stage_open = true;
  engine_->set_dm_to_open({"k1", 900});
  frame();
  EXPECT_TRUE(app_->nav().home_view);
  EXPECT_EQ(app_->nav().open_dm, std::pair(std::string("k1"), std::int64_t{900}));
  EXPECT_FALSE(app_->call_view().stage_open);
  // A conversation that is gone is forgotten.
  engine_->shared().write()->servers.front().dms.clear();
  frame();
  EXPECT_EQ(app_->nav().open_dm, std::nullopt);
}

TEST_F(FrameSteps, EscapeLeavesFullScreenInTheSameFrame) {
  start(kTwoServers);
  {
    // The block ends the write guard's life before the App runs its frame on the same state.
    auto w = engine_->shared().write();
    w->voice = state::VoiceView{};
    w->voice->server = "k1";
    w->voice->channel_id = 5;
    w->voice->session = 1;
  }
  engine_->set_received_tracks({{4, TrackKind::Screen}});
  // The number and kind have to match the received track and the `full_screen` key. Otherwise the
  // stream would have no picture and full screen would end at once, as in the last part of this
  // test.
  engine_->set_remote_frame(4, TrackKind::Screen, rgba_frame(640, 360, 1));
  app_->call_view().full_screen = TrackKey{4, TrackKind::Screen};
  frame();
  EXPECT_TRUE(window_.fullscreen);
  EXPECT_TRUE(app_->call_view().window_full_screen);
  // No further frame is run before the checks: the window, the flag and the chosen track all have
  // to change in the frame that sees the key.
  frame(true);
  EXPECT_FALSE(window_.fullscreen);
  EXPECT_FALSE(app_->call_view().window_full_screen);
  EXPECT_EQ(app_->call_view().full_screen, std::nullopt);

  // A stream without a picture leaves at once, too.
  app_->call_view().full_screen = TrackKey{7, TrackKind::Screen};
  frame();
  EXPECT_FALSE(window_.fullscreen);
  EXPECT_EQ(app_->call_view().full_screen, std::nullopt);
}

TEST_F(FrameSteps, ResumeRejoinsWithinNinetySeconds) {
  start(kTwoServers, {}, PendingResume{"k1", 5});
  // k1 is still connecting, so the resume stays pending through this frame and the one 30 seconds
  // later. It is carried out in the frame that first sees the server connected.
  frame();
  now_ += 30s;
  frame();
  EXPECT_TRUE(app_->pending_resume());
  engine_->shared().write()->servers.front().status = state::ConnStatus::connected();
  frame();
  EXPECT_FALSE(app_->pending_resume());
  EXPECT_EQ(app_->nav().selected_server, "k1");
  auto c = calls();
  EXPECT_EQ(std::count(c.begin(), c.end(), "join_voice k1 5"), 1);

  start(kTwoServers, {}, PendingResume{"k1", 5});
  // Counted from the second `start`, which took the already advanced `now_` as its beginning. At
  // 91 seconds the limit of 90 has passed, so the frame drops the resume and the later connection
  // joins nothing.
  now_ += 91s;
  frame();
  EXPECT_FALSE(app_->pending_resume());
  engine_->shared().write()->servers.front().status = state::ConnStatus::connected();
  frame();
  c = calls();
  EXPECT_EQ(std::count(c.begin(), c.end(), "join_voice k1 5"), 0);

  // A channel that is gone selects the server without joining.
  start(kTwoServers, {}, PendingResume{"k2", 77});
  frame();
  // Without the resume the first frame would have selected k1, so k2 shows that the resume was
  // acted on even though channel 77 does not exist.
  EXPECT_EQ(app_->nav().selected_server, "k2");
  c = calls();
  EXPECT_TRUE(std::none_of(c.begin(), c.end(), [](const std::string& l) { return l.starts_with("join_voice"); }));
}

TEST_F(FrameSteps, EndedTracksFreeTheirTextures) {
  start("{}");
  app_->call_view().video_textures[{1, TrackKind::Camera}] = Texture{0, 11, 1};
  app_->call_view().video_textures[{2, TrackKind::Screen}] = Texture{0, 22, 1};
  engine_->set_received_tracks({{1, TrackKind::Camera}});
  frame();
  // Exactly one texture is freed, the one of screen track 2, which the engine no longer lists.
  // Camera track 1 is still received and keeps its entry.
  EXPECT_EQ(freed_, std::vector<int>{22});
  EXPECT_EQ(app_->call_view().video_textures.size(), 1u);
  EXPECT_TRUE(app_->call_view().video_textures.count({1, TrackKind::Camera}));
}

TEST_F(FrameSteps, CuesPlayAfterDrawingAndFocusIsStored) {
  start(kTwoServers);
  frame();
  {
    // The call appears between two frames, so the App can notice it only by comparing with what it
    // saw before. That change is what sets off the sound.
    auto w = engine_->shared().write();
    w->voice = state::VoiceView{};
    w->voice->server = "k1";
    w->voice->channel_id = 5;
    w->voice->session = 1;
    w->voice_target = std::pair(std::string("k1"), std::int64_t{5});
  }
  window_.is_minimised = true;  // focused but minimised counts as not focused
  frame();
  frame();
  auto c = calls();
  // The conversation on screen is the frames' own report, not this test's.
  std::erase_if(c, [](const std::string& l) { return l.rfind("view_channel", 0) == 0; });
  // The whole list is compared, so order and repetition count. The first frame reports the focus
  // as true; the two later frames together add one sound and one loss of focus, not one of each
  // per frame.
  EXPECT_EQ(c, (std::vector<std::string>{"window_focused true", "play_sound 1", "window_focused false"}));
}

TEST_F(FrameSteps, DialogsWaitForTheBusyWizard) {
  start(kTwoServers);
  CreateWizard setting_up;
  setting_up.job = host::Job([] {});  // no result yet
  app_->dialog_state().open_wizard(std::move(setting_up));
  std::vector<UiAction> list;
  list.push_back(action::OpenJoinDialog{});
  app_->dispatch(window_, list);
  frame();
  // The request to join was taken but must not replace the wizard while its job has no result.
  EXPECT_TRUE(std::holds_alternative<modal::CreateServer>(*app_->dialog_state().dialog));
  // Finishing with an error also ends the wait. The next frame then opens the join dialog that was
  // asked for earlier, so the request was kept and not dropped.
  app_->dialog_state().wizard->job->finish(host::HostError("The setup stopped."));
  frame();
  ASSERT_TRUE(app_->dialog_state().dialog);
  EXPECT_TRUE(std::holds_alternative<modal::JoinServer>(*app_->dialog_state().dialog));
  // The record stays until the next opening replaces it.
  ASSERT_TRUE(app_->dialog_state().wizard);
  EXPECT_TRUE(app_->dialog_state().wizard->job);
}

TEST_F(FrameSteps, VoiceStripShowsWhileAJoinIsPending) {
  // Switched on before the first frame because the checks read the record, and off again at the
  // end so that later tests start without it.
  DrawRecord::set_enabled(true);
  start(kTwoServers);
  frame();
  auto has = [](const std::string& text) {
    const auto& items = DrawRecord::last_frame();
    return std::any_of(items.begin(), items.end(), [&](const DrawnItem& d) { return d.text == text; });
  };
  // The texts drawn inside the strip's panel, in order.
  auto strip_texts = [] {
    // A text belongs to the strip if its rectangle lies wholly inside the panel's. Without a panel
    // the list is empty, so a strip that is not drawn also fails the comparisons below.
    std::vector<std::string> out;
    const auto& items = DrawRecord::last_frame();
    const auto panel = std::find_if(items.begin(), items.end(), [](const DrawnItem& d) { return d.text == "panel:join-strip"; });
    if (panel == items.end()) return out;
    for (const DrawnItem& d : items)
      if (d.kind == DrawnItem::Kind::Text && d.min.y >= panel->min.y && d.max.y <= panel->max.y &&
          d.min.x >= panel->min.x && d.max.x <= panel->max.x)
        out.push_back(d.text);
    return out;
  };
  EXPECT_FALSE(has("panel:join-strip"));
  // A target without a voice view is a join under way. The name "Lounge" is looked up from channel
  // 5 of k1 in the fixture.
  engine_->shared().write()->voice_target = std::pair(std::string("k1"), std::int64_t{5});
  frame();
  EXPECT_EQ(strip_texts(), (std::vector<std::string>{"Joining…", "Lounge"}));
  EXPECT_TRUE(has("voice-strip:glyph"));
  EXPECT_FALSE(has("Voice Connected"));  // no call yet
  // The call's channel deleted: the panel shows with an empty name.
  {
    auto w = engine_->shared().write();
    w->voice = state::VoiceView{};
    w->voice->server = "k1";
    w->voice->channel_id = 5;
    w->servers.front().channels.clear();
  }
  frame();
  EXPECT_TRUE(has("Voice Connected"));
  EXPECT_TRUE(has(" · 0 ms"));
  // An empty channel name adds no text of its own, so the state is all that remains in the strip.
  EXPECT_EQ(strip_texts(), (std::vector<std::string>{"Connected"}));
  DrawRecord::set_enabled(false);
}

TEST_F(FrameSteps, ReportOnAToastOpensTheReportAndDismissesIt) {
  ::setenv("TOVRA_BUG_SERVER", "127.0.0.1:9/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1);
  DrawRecord::set_enabled(true);
  start("{}");
  engine_->push_notice_locked("Couldn't send: too large", true);
  frame();
  // Gives back a copy of the item, since the rectangle is still needed while further frames
  // replace the record.
  auto find = [](const std::string& text) -> std::optional<DrawnItem> {
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == text) return d;
    return std::nullopt;
  };
  const auto report = find("button:Report");
  ASSERT_TRUE(report);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((report->min.x + report->max.x) / 2, (report->min.y + report->max.y) / 2);
  // A click takes separate frames: one with the pointer over the button, one with the mouse button
  // down and one with it up. Dear ImGui reads the mouse in `NewFrame`, so a press and release set
  // between two frames would not be seen.
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  ASSERT_TRUE(app_->dialog_state().dialog);
  // `get_if` gives null when another kind of dialog is open, which the next assertion catches
  // before `draft` is used.
  const auto* draft = std::get_if<modal::ReportBug>(&*app_->dialog_state().dialog);
  ASSERT_NE(draft, nullptr);
  EXPECT_EQ(draft->title, "Couldn't send: too large");
  io.MousePos = ImVec2(-100, -100);
  frame();
  EXPECT_FALSE(find("toast:error")) << "the reported notice is dismissed";
  DrawRecord::set_enabled(false);
  ::unsetenv("TOVRA_BUG_SERVER");
}

TEST_F(FrameSteps, TitleIsSentOnlyWhenItChanges) {
  start(R"({"servers": [{"key": "k1", "name": "One", "channels": [{"id": 1, "kind": "text", "name": "general"}],
                          "mentions": [{"channel": 1, "count": 3}]}]})");
  frame();
  frame();
  // Two frames ran but one title was sent. The 3 is the mention count of the fixture, put before
  // the "Tovra" that `start` passes as the title.
  EXPECT_EQ(window_.titles, std::vector<std::string>{"(3) Tovra"});
}

}  // namespace
}  // namespace tovra::test
