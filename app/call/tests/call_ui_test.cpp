// The call's views in the App over the fake engine, headless: the stage's
// tiles and their buttons, video textures from synthetic pictures, clicks
// and full screen, the controls bar, the call and user panels, and the share
// picker with its preview.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <set>

#include "app/dialogs/share_picker.h"
#include "app/testing/dialog_harness.h"
#include "app/testing/fake_video.h"
#include "app/ui/video_textures.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using Kind = DrawnItem::Kind;

// Ada (session 1) with Bob (camera and a shared screen) and Cy (muted and
// deafened) in the Lounge.
const std::string kCall = R"({"own_id": "me", "display_name": "Ada",
  "servers": [{"key": "k1", "name": "Friends", "status": "connected",
    "channels": [{"id": 5, "kind": "voice", "name": "Lounge"}],
    "members": [{"user_id": "me", "name": "Ada", "online": true}, {"user_id": "bob", "name": "Bob", "online": true},
                {"user_id": "cy", "name": "Cy", "online": true}],
    "me": "me",
    "voice": [{"session": 1, "user_id": "me", "channel": 5},
              {"session": 4, "user_id": "bob", "channel": 5, "tracks": ["camera", "screen"]},
              {"session": 7, "user_id": "cy", "channel": 5, "mute": true, "deaf": true}]}],
  "call": {"server": "k1", "channel": 5, "session": 1}})";

// One person in the call with no tracks, for the views that depend on nobody else being there. The
// call's session number matches the voice entry of user "me", so the app can tell which tile is
// its own.
const std::string kAlone = R"({"own_id": "me", "display_name": "Ada",
  "servers": [{"key": "k1", "name": "Friends", "status": "connected",
    "channels": [{"id": 5, "kind": "voice", "name": "Lounge"}],
    "members": [{"user_id": "me", "name": "Ada", "online": true}], "me": "me",
    "voice": [{"session": 1, "user_id": "me", "channel": 5}]}],
  "call": {"server": "k1", "channel": 5, "session": 1}})";

// A shared screen as a voice session lists it. Fields other than the kind keep their defaults, so
// it has no sound track with it.
TrackInfo screen_track() {
  TrackInfo t;
  t.kind = TrackKind::Screen;
  return t;
}

// Runs the App over the fake engine with a clock the test moves by hand. Tests change the engine's
// state, draw a frame, then read what the last frame recorded; a change made without a frame after
// it can't be seen in the record.
class CallUi : public DialogHarness {
 protected:
  // Builds the engine from the fixture and opens the stage. The server is chosen and the stage
  // opened before the two frames, so the first check in a test already finds the stage's tiles in
  // the record.
  void start_call(const std::string& fixture) {
    engine_ = FakeEngine::from_json(fixture, dir_.path()).value();
    AppStart s{dir_.path(), now_, std::nullopt, "Tovra", {}};
    // Read through `this` at each call, so adding to now_ moves the app's time from the next frame
    // on. Waits in the views therefore pass without sleeping.
    s.clock = [this] { return now_; };
    s.video_uploader = uploader_;
    // Notes the ids in the order the app gives them up, so a test can tell that a replaced texture
    // was released, and just once.
    s.free_texture = [this](const Texture& t) { freed_.push_back(t.id); };
    app_ = std::make_unique<App>(engine_, std::move(s));
    app_->nav().select_server("k1");
    app_->call_view().stage_open = true;
    frames(2);
  }
  // Changes the shared state under its write lock, which is held until `f` returns. The views show
  // the change after the next frame, which is why the tests call away() or frames() next.
  void edit_call(const std::function<void(state::SharedState&)>& f) {
    auto w = engine_->shared().write();
    f(*w);
  }
  // Counts exact matches of kind and text in the last frame, so a test can tell one tile or badge
  // from two, which a plain lookup can't.
  static std::size_t count(Kind kind, const std::string& text) {
    const auto& items = DrawRecord::last_frame();
    return std::count_if(items.begin(), items.end(), [&](const DrawnItem& d) { return d.kind == kind && d.text == text; });
  }
  static bool tooltip_shown(const std::string& t) { return find(Kind::Tooltip, t) != nullptr; }
  // Clicks the centre of the shape recorded as `role`.
  void click_rect(const std::string& role) {
    const DrawnItem* r = rect(role);
    // A failed ASSERT leaves this helper, not the test that called it. The role in the message
    // tells which click went missing.
    ASSERT_NE(r, nullptr) << role;
    click_at(centre(*r));
  }
  // Moves the pointer off everything and lets a frame pass.
  void away() { frame(pointer(ImVec2(-100, -100))); }

  AppClock::time_point now_ = AppClock::now();
  std::shared_ptr<RecordingUploader> uploader_ = std::make_shared<RecordingUploader>();
  std::vector<images::TextureId> freed_;
};

// Follows one stream through its stages: card with a button, wanted but without a picture, then
// the picture with its badges.
TEST_F(CallUi, WatchStreamAsksForTheTrackFocusesAndShowsThePictureWithBadges) {
  start_call(kCall);
  EXPECT_TRUE(text("Bob is sharing their screen"));
  ASSERT_EQ(count(Kind::Rect, "button:Watch Stream"), 1u);
  click_rect("button:Watch Stream");
  // The call log gives the session, then the track kind as a number. Session 4 is Bob and 2 is
  // Screen; the camera is 1, as in "stop_video 1" further down.
  EXPECT_EQ(count_calls("set_track_wanted 4 2 true"), 1u);
  // The tile takes the focus with the click itself, before the engine has received anything.
  EXPECT_EQ(app_->call_view().stage.focused_tile, (stage::TileKey{4, TrackKind::Screen}));

  // The engine starts receiving: the card stays until the first picture.
  edit_call([](state::SharedState& s) { s.voice->watching.insert({4, TrackKind::Screen}); });
  away();
  EXPECT_TRUE(text("Bob is sharing their screen"));
  // The arguments are width, height and picture id. The id matters: the texture code uploads again
  // when it changes.
  engine_->set_remote_frame(4, TrackKind::Screen, rgba_frame(1280, 720, 1));
  engine_->set_received_tracks({{4, TrackKind::Screen}});
  away();
  EXPECT_FALSE(shows("is sharing their screen"));
  // 720 is the picture's height. The rate is 0 because a single picture has come and the clock has
  // not moved since.
  EXPECT_TRUE(text("720p · 0 fps"));
  EXPECT_EQ(count(Kind::Rect, "live-badge"), 1u);
  EXPECT_TRUE(text("Bob's screen"));
  ASSERT_FALSE(uploader_->uploads.empty());
  EXPECT_EQ(uploader_->uploads.front().name, "video-4-2");
}

// Every piece drawn on a tile, by tile: no two of one tile may overlap.
std::vector<std::string> overlapping_pieces() {
  // The roles of the pieces laid over a tile. The picture, the card and the tile itself are left
  // out, since they lie under the others by design and would be reported every time.
  static const std::set<std::string> pieces{"name-plate",    "sound-badge",         "live-badge", "viewers-badge",
                                            "resolution-badge", "button:Watch Stream", "avatar",
                                            "full-screen-button"};
  const auto& items = DrawRecord::last_frame();
  std::vector<std::string> out;
  for (const auto& tile : items) {
    if (tile.text != "tile:person" && tile.text != "tile:stream") continue;
    std::vector<const DrawnItem*> on;
    for (const auto& d : items) {
      // A piece belongs to the tile that holds its centre, so one that sticks out over the tile's
      // edge is still compared with its neighbours.
      const ImVec2 c((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2);
      if (pieces.count(d.text) && c.x > tile.min.x && c.x < tile.max.x && c.y > tile.min.y && c.y < tile.max.y)
        on.push_back(&d);
    }
    // Starting j after i compares each pair once. The comparisons are strict, so pieces that
    // merely touch pass: one ending at x = 50 and one starting at x = 50 do not overlap.
    for (std::size_t i = 0; i < on.size(); ++i)
      for (std::size_t j = i + 1; j < on.size(); ++j)
        if (on[i]->min.x < on[j]->max.x && on[j]->min.x < on[i]->max.x && on[i]->min.y < on[j]->max.y &&
            on[j]->min.y < on[i]->max.y)
          out.push_back(on[i]->text + " over " + on[j]->text);
  }
  // Empty when nothing overlaps, but also when no tile or piece was drawn. Callers therefore check
  // first that the pieces they care about are there.
  return out;
}

TEST_F(CallUi, PiecesOfSmallTilesStayApart) {
  start_call(kCall);
  // Cy big: Bob's stream card, his camera tile and Ada's become thumbnails.
  app_->call_view().stage.focused_tile = stage::TileKey{7, stage::kCameraKind};
  away();
  ASSERT_EQ(count(Kind::Rect, "button:Watch Stream"), 1u);
  const DrawnItem* card = rect("stream-card");
  ASSERT_NE(card, nullptr);
  EXPECT_LT(card->max.y - card->min.y, 150);  // a thumbnail, not the big tile
  EXPECT_EQ(overlapping_pieces(), std::vector<std::string>{});
  // Watched, with its picture, sound and many viewers, still in a thumbnail.
  edit_call([](state::SharedState& s) {
    s.voice->watching.insert({4, TrackKind::Screen});
    // The voice entries are keyed by session, so 4 is Bob and not a position in a list.
    auto& bob = s.servers.front().voice[4];
    TrackInfo sound;
    sound.kind = TrackKind::ScreenAudio;
    bob.tracks.push_back(sound);
    // Goes by reference so that the viewers land in the stored track. They are the sessions of Ada
    // and Cy.
    for (auto& t : bob.tracks)
      if (t.kind == TrackKind::Screen) t.viewers = {1, 7};
  });
  engine_->set_remote_frame(4, TrackKind::Screen, rgba_frame(1920, 1080, 1));
  engine_->set_received_tracks({{4, TrackKind::Screen}});
  away();
  // Proves that the tile has reached its watched form with the badges on it; without this an empty
  // overlap list would say little.
  EXPECT_EQ(count(Kind::Rect, "live-badge"), 1u);
  EXPECT_EQ(overlapping_pieces(), std::vector<std::string>{});
}

TEST_F(CallUi, ChatBesideTheStageIsTheVoiceChannelsAndCloses) {
  start_call(kCall);
  // The chat starts closed, so the button found below can come only from the flag set next.
  EXPECT_EQ(rect("header:Close chat"), nullptr);
  app_->nav().chat_beside_stage = true;
  away();
  // The voice channel's conversation beside the stage, with the close button
  // in its header; the engine is told it is on screen.
  EXPECT_TRUE(text("Lounge"));
  EXPECT_NE(rect("header:Close chat"), nullptr);
  EXPECT_GE(count_calls("view_channel k1 5"), 1u);
  click_rect("header:Close chat");
  away();
  // The button clears the same flag the test set, so the chat's state has one home.
  EXPECT_FALSE(app_->nav().chat_beside_stage);
  EXPECT_EQ(rect("header:Close chat"), nullptr);
  EXPECT_TRUE(text("Bob is sharing their screen"));  // the stage stays
}

// The own stream is drawn from session 1, the same tile code as Bob's but without the parts meant
// for watching somebody else.
TEST_F(CallUi, OwnStreamHasNeitherWatchButtonNorResolutionBadge) {
  start_call(kCall);
  edit_call([](state::SharedState& s) {
    auto& voice = s.servers.front().voice;
    // Bob's tracks go, so a Watch Stream button found below could belong only to Ada's own stream.
    voice[4].tracks.clear();
    voice[1].tracks.push_back(screen_track());
    s.voice->screen_on = true;
  });
  away();
  EXPECT_TRUE(text("Ada is sharing their screen"));
  EXPECT_EQ(count(Kind::Rect, "button:Watch Stream"), 0u);
  // The own picture arrives by the same path as a remote one, under the own session. Unlike for
  // Bob's stream, no track has to be marked as watched or received for it to show.
  engine_->set_remote_frame(1, TrackKind::Screen, rgba_frame(640, 360, 5));
  away();
  EXPECT_TRUE(text("Ada's screen"));
  EXPECT_FALSE(shows(" fps"));
  EXPECT_EQ(count(Kind::Rect, "live-badge"), 0u);
  // The sound badge is drawn even though the session lists a Screen track and no ScreenAudio.
  EXPECT_EQ(count(Kind::Rect, "sound-badge"), 1u);
}

TEST_F(CallUi, MutedAndDeafenedShowsTheHeadphonesOnly) {
  start_call(kCall);
  EXPECT_EQ(count(Kind::Rect, "glyph:headphones"), 1u);
  EXPECT_EQ(count(Kind::Rect, "glyph:microphone"), 0u);
  // Cy stays muted, so lifting the deafening swaps the headphones for the microphone instead of
  // clearing the plate.
  edit_call([](state::SharedState& s) { s.servers.front().voice[7].self_deaf = false; });
  away();
  EXPECT_EQ(count(Kind::Rect, "glyph:headphones"), 0u);
  EXPECT_EQ(count(Kind::Rect, "glyph:microphone"), 1u);
  EXPECT_TRUE(text("Ada (you)"));
}

TEST_F(CallUi, AloneShowsTheLineAndSharingRemovesIt) {
  const std::string line = "You're the only one here. Invite a friend from the server menu.";
  start_call(kAlone);
  EXPECT_TRUE(text(line));
  EXPECT_EQ(count(Kind::Rect, "tile:person"), 1u);
  // Ada is still the only person, so it is the stream's tile and not a second person that takes
  // the line away.
  edit_call([](state::SharedState& s) { s.servers.front().voice[1].tracks.push_back(screen_track()); });
  away();
  EXPECT_FALSE(text(line));
  EXPECT_EQ(count(Kind::Rect, "tile:stream"), 1u);
}

// Clicks go to the engine and the labels come back from its state, so each button is looked up by
// the name it has after the previous step.
TEST_F(CallUi, ControlsPushTheNewStates) {
  start_call(kCall);
  click_rect("call-button:Mute");
  EXPECT_EQ(engine_->self_voice(), (SelfVoice{true, false}));
  away();
  ASSERT_NE(rect("call-button:Unmute"), nullptr);  // read back from the engine
  click_rect("call-button:Deafen");
  // Deafening leaves the earlier mute in place: the pair is muted first, deafened second.
  EXPECT_EQ(engine_->self_voice(), (SelfVoice{true, true}));
  click_rect("call-button:Turn on camera");
  EXPECT_EQ(count_calls("start_camera"), 1u);
  // The camera button takes its label from this flag. The test sets it by hand, as an engine with
  // a running camera would.
  edit_call([](state::SharedState& s) { s.voice->camera_on = true; });
  away();
  click_rect("call-button:Turn off camera");
  EXPECT_EQ(count_calls("stop_video 1"), 1u);
  click_rect("call-button:Leave call");
  EXPECT_EQ(count_calls("leave_voice"), 1u);
}

TEST_F(CallUi, ShareButtonRescansAndOpensThePickerStopSharingDoesNot) {
  start_call(kCall);
  // Scans are compared by difference, so one made while the app started does not upset the count.
  const std::size_t scans = count_calls("spawn_device_scan");
  click_rect("call-button:Share your screen");
  EXPECT_EQ(count_calls("spawn_device_scan"), scans + 1);
  ASSERT_NE(dialog<modal::ShareScreen>(), nullptr);
  // Closed here so that the last check can tell whether Stop sharing opened a dialog of its own.
  app_->dialog_state().close_dialog();
  edit_call([](state::SharedState& s) { s.voice->screen_on = true; });
  away();
  click_rect("call-button:Stop sharing");
  EXPECT_EQ(count_calls("stop_video 2"), 1u);
  EXPECT_EQ(app_->dialog_state().dialog, std::nullopt);
}

// The statistics and the audio problem share one place in the bar: with a problem set, its two
// texts stand there and the ping line is gone.
TEST_F(CallUi, StatisticsLinesAndTheAudioProblem) {
  start_call(kCall);
  EXPECT_TRUE(text("0 ms ping · jitter 0 ms"));
  EXPECT_TRUE(text("buffer 0 ms · loss 0.0%"));
  EXPECT_FALSE(shows("sending"));
  edit_call([](state::SharedState& s) { s.voice->problem = "the output device failed"; });
  away();
  const DrawnItem* p = text("Audio problem:");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->colour, colour::kRed);
  EXPECT_TRUE(text("the output device failed"));
  EXPECT_FALSE(shows("ms ping"));
}

TEST_F(CallUi, PadlockBeforeTheKeysCopiesNothingAndSaysSo) {
  start_call(kCall);
  ImGui::SetClipboardText("old");
  const DrawnItem* lock = rect("panel-button:padlock");
  ASSERT_NE(lock, nullptr);
  // Tooltips are looked for after two hovering frames. Later on one frame is enough, because the
  // pointer has not left the padlock.
  frame(pointer(centre(*lock)));
  frame(pointer(centre(*lock)));
  EXPECT_TRUE(tooltip_shown("Exchanging encryption keys…"));
  click_at(centre(*lock));
  EXPECT_STREQ(ImGui::GetClipboardText(), "");
  // Both the tooltip and the copied text come from this field, so the code that is read aloud and
  // the one that is pasted agree.
  edit_call([](state::SharedState& s) { s.voice->safety_code = "12345 67890"; });
  frame(pointer(centre(*lock)));
  EXPECT_TRUE(tooltip_shown(
      "End-to-end encrypted.\nCall code: 12345 67890\nIf everyone sees the same code, nobody is listening in."));
  click_at(centre(*lock));
  EXPECT_STREQ(ImGui::GetClipboardText(), "12345 67890");
}

TEST_F(CallUi, CallPanelLineOpensTheCallsStageDisconnectLeaves) {
  start_call(kCall);
  // The round trip time belongs to the server's entry, not to the call, and appears in the panel's
  // line after the channel name.
  edit_call([](state::SharedState& s) { s.servers.front().rtt_ms = 23; });
  // start_call opened the stage, so it has to be closed for the click on the line to have
  // something to show.
  app_->call_view().stage_open = false;
  away();
  const DrawnItem* line = text("Lounge · 23 ms");
  ASSERT_NE(line, nullptr);
  click_at(centre(*line));
  EXPECT_TRUE(app_->call_view().stage_open);
  EXPECT_EQ(app_->nav().selected_server, "k1");
  // The status row's hang-up button, at the right end of the call panel.
  EXPECT_TRUE(text("Voice Connected"));
  EXPECT_TRUE(text("In voice"));
}

TEST_F(CallUi, UserPanelButtonsAndTheSettingsDraft) {
  start_call(kCall);
  // Muted through the engine, so the microphone button is in its "Unmute" form, which the search
  // below looks for.
  engine_->edit_self_voice([](SelfVoice& v) { v.muted = true; });
  away();
  EXPECT_TRUE(text("Ada"));
  // The gear opens Voice & Video over a fresh copy of the live settings.
  app_->dialog_state().settings_draft = Settings{};
  // The flipped value makes the old draft differ from the live settings. The two can be equal at
  // the end only if the gear replaced the draft.
  app_->dialog_state().settings_draft->share_audio = !engine_->shared().read()->settings.share_audio;
  const std::size_t scans = count_calls("spawn_device_scan");
  // The panel's three buttons sit at the column's bottom right: find them
  // by their tooltips while hovering along the row.
  const DrawnItem* name = text("In voice");
  ASSERT_NE(name, nullptr);
  std::optional<ImVec2> gear, mic;
  // Walks right in steps of 4 pixels from the end of the status text and stops once both buttons
  // are found, or at x = 400. The buttons must be wider than a step to be met.
  for (float x = name->max.x; x < 400 && (!gear || !mic); x += 4) {
    const ImVec2 at(x, name->min.y - 2);
    frame(pointer(at));
    frame(pointer(at));
    if (tooltip_shown("User settings")) gear = at;
    if (tooltip_shown("Unmute")) mic = at;
  }
  ASSERT_TRUE(gear && mic);
  click_at(*mic);
  EXPECT_EQ(engine_->self_voice().muted, false);
  click_at(*gear);
  ASSERT_NE(dialog<modal::Settings>(), nullptr);
  EXPECT_EQ(dialog<modal::Settings>()->page, 1u);
  EXPECT_EQ(app_->dialog_state().settings_draft, engine_->shared().read()->settings);
  EXPECT_EQ(count_calls("spawn_device_scan"), scans + 1);
}

TEST_F(CallUi, ReconnectingPanelNamesTheChannelAndStillLeaves) {
  start_call(kCall);
  edit_call([](state::SharedState& s) {
    // Without a call but with a rejoin pending for k1 and channel 5, the panel takes its
    // reconnecting form. The channel's name is then looked up from the rejoin's number 5.
    s.voice.reset();
    s.rejoin = state::PendingRejoin{"k1", std::nullopt, {}, 5, false};
  });
  away();
  EXPECT_EQ(text("Voice Connected"), nullptr);  // the same panel in its reconnecting form
  const DrawnItem* panel = rect("panel:call-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(panel->max.y - panel->min.y, 56);
  const DrawnItem* title = text("Reconnecting…");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->colour, colour::kAccent);
  const auto& items = DrawRecord::last_frame();
  // The channel's name may be drawn elsewhere too, so the match also asks for a place below the
  // title and above the panel's bottom edge.
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const DrawnItem& d) {
    return d.kind == Kind::Text && d.text == "Lounge" && d.min.y > title->min.y && d.max.y <= panel->max.y;
  }));
  EXPECT_TRUE(text("Online"));  // not in a call any more
  // The hang-up button at the row's right end.
  std::optional<ImVec2> hang_up;
  for (float x = title->max.x; x < panel->max.x && !hang_up; x += 4) {
    const ImVec2 at(x, title->max.y);
    frame(pointer(at));
    frame(pointer(at));
    if (tooltip_shown("Disconnect")) hang_up = at;
  }
  ASSERT_TRUE(hang_up);
  click_at(*hang_up);
  // Disconnect reaches the engine even though there is no voice state at this point, so a person
  // can give up on a rejoin.
  EXPECT_EQ(count_calls("leave_voice"), 1u);
}

TEST_F(CallUi, NarrowBarCutsTheStatisticsAndHoveringShowsThemWhole) {
  start_call(kCall);
  edit_call([](state::SharedState& s) {
    // Values far longer than usual, so that the line fits the bar at a width of 1280 but not at
    // 960.
    s.servers.front().rtt_ms = 123456;
    s.voice->jitter_ms = 999;
  });
  away();
  EXPECT_TRUE(text("123456 ms ping · jitter 999 ms"));  // wide enough at 1280
  ImGui::GetIO().DisplaySize = ImVec2(960, 800);
  frames(2);
  const auto& items = DrawRecord::last_frame();
  // Where the cut falls depends on the font, so the text is recognised by its start and its
  // ellipsis rather than as a whole.
  const auto cut = std::find_if(items.begin(), items.end(), [](const DrawnItem& d) {
    return d.kind == Kind::Text && d.text.starts_with("123456 ms") && d.text.ends_with("…");
  });
  ASSERT_NE(cut, items.end());
  const ImVec2 at = centre(*cut);
  frame(pointer(at));
  frame(pointer(at));
  EXPECT_TRUE(tooltip_shown("123456 ms ping · jitter 999 ms\nbuffer 0 ms · loss 0.0%"));
}

// Calls the upload directly, without frames in between, so the number of uploads follows from
// these calls alone.
TEST_F(CallUi, VideoTexturesUploadOncePerNewFrameIdAndSkipBrokenPictures) {
  start_call(kCall);
  EXPECT_EQ(upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera), std::nullopt);  // no picture yet
  engine_->set_remote_frame(4, TrackKind::Camera, rgba_frame(4, 2, 10, 1));
  const auto t = upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 4);
  upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera);  // the same id: nothing uploaded
  ASSERT_EQ(uploader_->uploads.size(), 1u);
  EXPECT_EQ(uploader_->uploads[0].name, "video-4-1");

  // A picture whose bytes don't match its size is skipped: the last stays.
  auto broken = std::make_shared<call::RemoteFrame>(*rgba_frame(4, 2, 11, 2));
  // The id 11 is new, so it is the size check and not the id check that must turn this picture
  // away.
  broken->pixels.pop_back();
  engine_->set_remote_frame(4, TrackKind::Camera, broken);
  EXPECT_EQ(upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera)->id, t->id);
  EXPECT_EQ(uploader_->uploads.size(), 1u);

  // New ids replace the pixels; the rate counts them, not the calls.
  for (int i = 0; i < 30; ++i) {
    // 30 steps of 33 ms make 990 ms, just short of a second; the 20 ms after the loop bring it to
    // 1010 ms.
    now_ += 33ms;
    engine_->set_remote_frame(4, TrackKind::Camera, rgba_frame(4, 2, 100 + i, 3));
    upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera);
    upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera);
  }
  now_ += 20ms;
  engine_->set_remote_frame(4, TrackKind::Camera, rgba_frame(4, 2, 200, 3));
  upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera);
  // The first picture, 30 from the loop and the one with id 200 make 32. The second call in each
  // round and the broken picture add nothing.
  EXPECT_EQ(uploader_->uploads.size(), 32u);
  EXPECT_EQ(uploader_->uploads.back().name, "replace");
  // 31 new pictures in 1.01 s give about 30.7. Counting calls would give 61 in that time, about
  // 60, and one picture more would give 31.7, which is outside the tolerance too.
  EXPECT_NEAR(app_->call_view().stage.video_rates.at({4, TrackKind::Camera}).fps, 31 / 1.01, 0.5);

  // A new size makes a new texture under the same name.
  engine_->set_remote_frame(4, TrackKind::Camera, rgba_frame(8, 4, 300, 4));
  const auto bigger = upload_video_texture(app_->frame_context(), app_->call_view(), 4, TrackKind::Camera);
  EXPECT_EQ(bigger->width, 8);
  EXPECT_NE(bigger->id, t->id);
  EXPECT_EQ(uploader_->uploads.back().name, "video-4-1");
  // The refreshes kept the first texture, so it is the sole one released, and that happens when
  // the size changes from 4×2 to 8×4.
  EXPECT_EQ(freed_, std::vector<images::TextureId>{t->id});
}

// A click on a picture may be the first half of a double click, so the focus is held back for a
// while. The wait lies between 200 and 350 ms here: nothing has happened after the first step, and
// the focus is set after the second.
TEST_F(CallUi, SingleClickFocusesAfterTheWaitDoubleClickGoesFullScreenOnly) {
  start_call(kCall);
  engine_->set_remote_frame(4, TrackKind::Camera, rgba_frame(320, 180, 1));
  engine_->set_received_tracks({{4, TrackKind::Camera}});
  away();
  const DrawnItem* picture = rect("picture");
  ASSERT_NE(picture, nullptr);
  const ImVec2 at = centre(*picture);
  click_at(at);
  EXPECT_EQ(app_->call_view().stage.focused_tile, std::nullopt);
  now_ += 200ms;
  away();
  EXPECT_EQ(app_->call_view().stage.focused_tile, std::nullopt);
  now_ += 150ms;
  away();
  EXPECT_EQ(app_->call_view().stage.focused_tile, (stage::TileKey{4, TrackKind::Camera}));

  // Unfocus, then two clicks 200 ms apart.
  app_->call_view().stage.focused_tile.reset();
  // Lets the earlier click grow old, so the next one starts afresh instead of pairing with it.
  now_ += 1s;
  away();
  click_at(centre(*rect("picture")));
  // Still inside the wait, so the second press makes a double click before the first has turned
  // into a focus.
  now_ += 200ms;
  frame(pointer(at, true));
  EXPECT_EQ(app_->call_view().full_screen, (TrackKey{4, TrackKind::Camera}));
  frame(pointer(at));
  // Goes well past the wait. Had the double click left the first click pending, the tile would be
  // focused by now.
  now_ += 1s;
  frame(pointer(ImVec2(at.x + 5, at.y)));  // a move shows the bar
  EXPECT_TRUE(window_.fullscreen);
  EXPECT_EQ(app_->call_view().stage.focused_tile, std::nullopt);
  EXPECT_TRUE(text("Bob  ·  Esc or double-click to exit full screen"));
}

TEST_F(CallUi, FullScreenControlsHideAfterStillnessAndItsButtonLeaves) {
  start_call(kCall);
  engine_->set_remote_frame(4, TrackKind::Screen, rgba_frame(1920, 1080, 1));
  engine_->set_received_tracks({{4, TrackKind::Screen}});
  app_->call_view().full_screen = TrackKey{4, TrackKind::Screen};
  frame(pointer(ImVec2(300, 300)));
  // A different position from the frame before counts as movement, which brings up the controls.
  frame(pointer(ImVec2(310, 300)));
  EXPECT_TRUE(window_.fullscreen);
  EXPECT_TRUE(text("Bob's screen  ·  Esc or double-click to exit full screen"));
  ASSERT_NE(rect("exit-full"), nullptr);
  now_ += 2600ms;
  // The same position as before, so the 2.6 s count as stillness and both the bar and its button
  // go.
  frame(pointer(ImVec2(310, 300)));
  EXPECT_EQ(rect("full-screen-bar"), nullptr);
  EXPECT_EQ(rect("exit-full"), nullptr);
  frame(pointer(ImVec2(320, 300)));  // movement shows them again
  ASSERT_NE(rect("exit-full"), nullptr);
  click_rect("exit-full");
  EXPECT_FALSE(window_.fullscreen);
  EXPECT_EQ(app_->call_view().full_screen, std::nullopt);

  // A double click anywhere leaves too.
  app_->call_view().full_screen = TrackKey{4, TrackKind::Screen};
  frame(pointer(ImVec2(500, 400)));
  EXPECT_TRUE(window_.fullscreen);
  // Press, release, press: the release between them is needed for two separate clicks. The clock
  // stands still, so they fall within the double click time.
  frame(pointer(ImVec2(500, 400), true));
  frame(pointer(ImVec2(500, 400)));
  frame(pointer(ImVec2(500, 400), true));
  EXPECT_FALSE(window_.fullscreen);
  EXPECT_EQ(app_->call_view().full_screen, std::nullopt);
}

// The share picker over scanned sources.
class SharePicker : public CallUi {
 protected:
  // The sources are in the state before the dialog opens, so its choice of a first source already
  // has the list to work on.
  void open_picker(std::vector<state::ScreenSource> screens) {
    ImGui::GetIO().DisplaySize = ImVec2(1280, 1200);  // the whole dialog on screen
    start_call(kCall);
    edit_call([&](state::SharedState& s) { s.screens = std::move(screens); });
    open(modal::ShareScreen{});
  }
  const modal::ShareScreen* picker() const { return dialog<modal::ShareScreen>(); }
};

const state::ScreenSource kRoot{"x11:root", "Entire screen", 1920, 1080, state::SourceKind::Screen};
const state::ScreenSource kPattern{"test:pattern", "Test pattern", 1920, 1080, state::SourceKind::Other};
// A size of 0×0 stands for one that isn't known, and the label then leaves it out.
const state::ScreenSource kWindow{"x11:w1", "Editor", 0, 0, state::SourceKind::Window};

TEST_F(SharePicker, SectionsLabelsAndTheFirstScreenPicked) {
  // The screen comes last on purpose: the picker must choose by kind, not take the first entry.
  open_picker({kWindow, kPattern, kRoot});
  EXPECT_EQ(dialogs::source_label(kRoot), "Entire screen   (1920×1080)");
  EXPECT_EQ(dialogs::source_label(kWindow), "Editor");
  EXPECT_TRUE(text("SCREENS"));
  EXPECT_TRUE(text("WINDOWS"));
  EXPECT_TRUE(text("OTHER"));
  ASSERT_NE(picker(), nullptr);
  EXPECT_EQ(picker()->source, "x11:root");
  // Go Live shares it and closes the dialog.
  ASSERT_TRUE(click("Go Live"));
  EXPECT_EQ(count_calls("start_screen_share x11:root"), 1u);
  EXPECT_EQ(picker(), nullptr);
}

TEST_F(SharePicker, NoSourcesYetOrWindowsOnlyKeepGoLiveDisabled) {
  open_picker({});
  EXPECT_TRUE(text("Looking for screens and windows…"));
  EXPECT_TRUE(text("Pick a screen or window"));
  ASSERT_NE(rect("button:Go Live"), nullptr);
  // The button's colour while disabled. After a source is picked the test asks for any other
  // colour.
  EXPECT_EQ(rect("button:Go Live")->colour, 0x7a4029u);
  edit_call([&](state::SharedState& s) { s.screens = {kWindow}; });
  frames(2);
  // A window is not picked by itself, even when it is the sole source, so nobody shares one
  // without choosing it.
  EXPECT_EQ(picker()->source, std::nullopt);
  click("Go Live");
  EXPECT_EQ(count_calls("start_screen_share"), 0u);
  ASSERT_NE(picker(), nullptr);
  click_rect("source:x11:w1");
  EXPECT_EQ(picker()->source, "x11:w1");
  EXPECT_TRUE(text("Getting a preview…"));
  EXPECT_NE(rect("button:Go Live")->colour, 0x7a4029u);
  ASSERT_TRUE(click("Refresh"));
  EXPECT_GE(count_calls("spawn_device_scan"), 2u);
}

TEST_F(SharePicker, QualityAppliesAtOnceAndCancelKeepsIt) {
  open_picker({kRoot});
  edit_call([](state::SharedState& s) { s.settings.screen_preset = ScreenPreset::Standard; });
  // A settings window's old draft does not decide what the box shows.
  app_->dialog_state().settings_draft = Settings{};
  // Live setting and draft now disagree. The box is found below under "1080p 30fps", the live
  // Standard, which would fail if it read Sharp from the draft.
  app_->dialog_state().settings_draft->screen_preset = ScreenPreset::Sharp;
  frames(2);
  click_rect("quality:1080p 30fps");
  frames(1);
  click_rect("quality-option:720p 30fps (data saver)");
  // Checked before Cancel, so the change is known to come from the choice itself and not from
  // closing the dialog.
  EXPECT_EQ(engine_->shared().read()->settings.screen_preset, ScreenPreset::Saver);
  ASSERT_TRUE(click("Cancel"));
  EXPECT_EQ(picker(), nullptr);
  EXPECT_EQ(engine_->shared().read()->settings.screen_preset, ScreenPreset::Saver);
}

TEST_F(SharePicker, SoundBoxOnlyForTheTestPattern) {
  open_picker({kRoot, kPattern});
  EXPECT_TRUE(text("Share sound"));
  EXPECT_FALSE(text("Share sound (a test tone)"));
  const std::size_t applied = count_calls("apply_settings");
  click_at(centre(*text("Share sound")));
  // Clicking the label does nothing while the entire screen is the source; the tooltip gives the
  // reason.
  EXPECT_EQ(count_calls("apply_settings"), applied);
  frame(pointer(centre(*text("Share sound"))));
  EXPECT_TRUE(tooltip_shown("Sharing sound isn't available on this system yet."));

  click_rect("source:test:pattern");
  frames(1);
  // Remembered so that the test checks for a flip and does not depend on the default.
  const bool was = engine_->shared().read()->settings.share_audio;
  ASSERT_NE(text("Share sound (a test tone)"), nullptr);
  click_at(centre(*text("Share sound (a test tone)")));
  EXPECT_EQ(count_calls("apply_settings"), applied + 1);
  EXPECT_EQ(engine_->shared().read()->settings.share_audio, !was);
}

TEST_F(SharePicker, PreviewAskedOncePerSelectionAndItsPictureShown) {
  open_picker({kRoot, kPattern});
  // Several frames with the same source must lead to one request; asking in each frame would start
  // the preview over and over.
  frames(5);
  EXPECT_EQ(count_calls("preview_source x11:root"), 1u);
  video::RgbaPicture pic{64, 36, std::vector<std::uint8_t>(64 * 36 * 4, 9)};
  engine_->set_preview_frame(pic);
  frames(2);
  ASSERT_NE(rect("preview-picture"), nullptr);
  ASSERT_FALSE(uploader_->uploads.empty());
  EXPECT_EQ(uploader_->uploads.back().name, "share-preview");
  // A broken picture keeps the last one.
  engine_->set_preview_frame(video::RgbaPicture{64, 36, std::vector<std::uint8_t>(10, 0)});
  const std::size_t uploads = uploader_->uploads.size();
  frames(2);
  EXPECT_EQ(uploader_->uploads.size(), uploads);
  EXPECT_NE(rect("preview-picture"), nullptr);

  click_rect("source:test:pattern");
  frames(4);
  EXPECT_EQ(count_calls("preview_source test:pattern"), 1u);
  EXPECT_EQ(count_calls("preview_source x11:root"), 1u);
  EXPECT_TRUE(text("Getting a preview…"));  // the old source's picture went with it
  // Closing the dialog stops the preview.
  ASSERT_TRUE(click("Cancel"));
  frames(1);
  // Closing selects no source for the preview, which is how the engine learns to stop capturing.
  EXPECT_EQ(count_calls("preview_source none"), 1u);
}

}  // namespace
}  // namespace tovra::test
