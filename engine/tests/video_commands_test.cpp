// The engine's video commands against a scripted voice room: the camera and
// the screen share started, replaced, stopped and overtaken, their failures
// as notices, the screen's sound, the share picker's preview, and engines
// dropped while video runs.
#include <gtest/gtest.h>

#include "engine/call/frame_registry.h"
#include "engine/call_media.h"
#include "engine/video/presets.h"
#include "voice_room_script.h"

namespace tovra::enginetest {
namespace {

struct VideoRoom {
  std::shared_ptr<VoiceRoomScript> script = std::make_shared<VoiceRoomScript>();
  ScriptedServer server{voice_room(script)};
  std::unique_ptr<Joined> j;
  VideoRoom() {
    j = std::make_unique<Joined>(server, [](EngineOptions& o) { silent_audio(o); });
    EXPECT_TRUE(eventually([&] { return is(j->status(), state::ConnState::Connected); }));
  }
  Engine& engine() { return j->engine; }
  EngineShared& shared() { return *j->engine.record(); }
  void join() {
    engine().join_voice(j->key, kRoomA);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(shared().call_mu);
      return shared().call.has_value() && shared().state.read()->voice.has_value();
    }));
  }
  // Every start job and release has finished.
  bool settled() { return shared().jobs.wait_idle(30s); }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : shared().state.read()->notices) out.push_back(n.text);
    return out;
  }
  // The publish (P) and unpublish (U) requests with their track ids, in order.
  std::string tracks() {
    std::lock_guard l(script->mu);
    std::string out;
    for (const auto& r : script->requests) {
      if (auto* p = std::get_if<req::Publish>(&r)) out += "P" + std::to_string(p->track.id);
      if (auto* u = std::get_if<req::Unpublish>(&r)) out += "U" + std::to_string(u->track);
    }
    return out;
  }
  bool has(std::uint8_t kind) {
    std::lock_guard l(shared().call_mu);
    return shared().call && (kind == 1 ? shared().call->camera : shared().call->screen) != nullptr;
  }
  bool has_sound() {
    std::lock_guard l(shared().call_mu);
    return shared().call && shared().call->screen_sound != nullptr;
  }
  std::shared_ptr<const call::RemoteFrame> own_picture(std::uint8_t kind) {
    std::uint32_t own = 0;
    {
      std::lock_guard l(shared().call_mu);
      if (shared().call) own = shared().call->own_session;
    }
    return call::remote_video_frame(*shared().frames, own, kind);
  }
  void set(const std::function<void(Settings&)>& change) {
    Settings s = shared().state.read()->settings;
    change(s);
    engine().apply_settings(s);
  }
};

// Linux keeps 15 characters of a thread's name.
constexpr const char* kPatternThread = "tovra-testpatte";

bool video_threads_gone() {
  return eventually([] {
    return threads_named("tovra-camera-en") + threads_named("tovra-screen-en") + threads_named(kPatternThread) +
               threads_named("tovra-stream-au") ==
           0;
  });
}

TEST(VideoCommands, WithoutACallEachKindSaysToJoinFirst) {
  VideoRoom r;
  r.engine().start_camera();
  r.engine().start_screen_share("test:pattern");
  ASSERT_TRUE(r.settled());
  auto n = r.notices();
  EXPECT_NE(std::find(n.begin(), n.end(), "Couldn't start your camera: join a voice channel first"), n.end());
  EXPECT_NE(std::find(n.begin(), n.end(), "Couldn't share your screen: join a voice channel first"), n.end());
  EXPECT_EQ(threads_named(kPatternThread), 0);
  EXPECT_EQ(r.tracks(), "");
}

TEST(VideoCommands, TheCameraIsPublishedShownReplacedAndStopped) {
  VideoRoom r;
  r.join();
  r.engine().start_camera();
  ASSERT_TRUE(r.settled());
  ASSERT_TRUE(r.has(1));
  ASSERT_TRUE(eventually([&] { return r.tracks() == "P1"; })) << r.tracks();
  const auto published = r.script->sent<req::Publish>();
  // The bot's and the client's default: Standard quality, the test camera.
  EXPECT_EQ(published[0].track, (TrackInfo{1, TrackKind::Camera, 1280, 720, 30, {}}));
  ASSERT_TRUE(eventually([&] { return r.own_picture(1) != nullptr; }));
  EXPECT_TRUE(eventually([&] { return r.shared().state.read()->voice->camera_on; }));

  // Again: the running camera makes way for the new one.
  r.engine().start_camera();
  ASSERT_TRUE(r.settled());
  EXPECT_TRUE(eventually([&] { return r.tracks() == "P1U1P1"; })) << r.tracks();
  EXPECT_TRUE(eventually([] { return threads_named("tovra-camera-en") == 1; }));

  r.engine().stop_video(TrackKind::Camera);
  EXPECT_FALSE(r.has(1));
  EXPECT_EQ(r.own_picture(1), nullptr);
  ASSERT_TRUE(r.settled());
  EXPECT_TRUE(eventually([&] { return r.tracks() == "P1U1P1U1"; })) << r.tracks();
  EXPECT_TRUE(video_threads_gone());
  EXPECT_TRUE(r.notices().empty());
}

TEST(VideoCommands, CameraOnThenOffAtOnceLeavesNothing) {
  VideoRoom r;
  r.join();
  for (int i = 0; i < 3; ++i) {
    r.engine().start_camera();
    r.engine().stop_video(TrackKind::Camera);
  }
  ASSERT_TRUE(r.settled());
  EXPECT_FALSE(r.has(1));
  std::this_thread::sleep_for(200ms);  // anything sent has arrived
  // A start that ran to its end before the stop came (a loaded machine) was
  // published and then taken back; any other was dropped unseen.
  const auto t = r.tracks();
  EXPECT_TRUE(t.size() % 4 == 0 && (t.empty() || t.find("P1U1") == 0)) << t;
  EXPECT_TRUE(r.notices().empty());
  EXPECT_EQ(r.own_picture(1), nullptr);
  EXPECT_TRUE(video_threads_gone());
}

// The start job of a camera that was stopped (or started again) meanwhile:
// it publishes nothing, stores nothing and says nothing.
TEST(VideoCommands, AnOvertakenStartJobLeavesNoTrace) {
  VideoRoom r;
  r.join();
  auto shared = r.engine().record();
  const std::uint64_t stale = ++shared->video_starts[0];
  ++shared->video_starts[0];  // the stop
  lib::start_video_task(shared, 1, "test:camera", stale, video::camera_params(CameraQuality::Standard));
  EXPECT_FALSE(r.has(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.tracks(), "");
  EXPECT_TRUE(r.notices().empty());
  EXPECT_TRUE(video_threads_gone());
}

TEST(VideoCommands, TheLatestOfTwoStartsWins) {
  VideoRoom r;
  r.join();
  r.engine().start_screen_share("no-such-source");
  r.engine().start_screen_share("test:pattern");
  ASSERT_TRUE(r.settled());
  EXPECT_TRUE(r.has(2));
  // The first start fails; it says so only when it ended before the second
  // began (a loaded machine), never once overtaken.
  for (const auto& n : r.notices()) EXPECT_EQ(n, "Couldn't share your screen: unknown capture source");
  std::lock_guard l(r.shared().screen_source_mu);
  EXPECT_EQ(r.shared().screen_source, "test:pattern");
}

TEST(VideoCommands, TheTestPatternsSoundComesAndGoesWithTheShare) {
  VideoRoom r;
  r.join();
  r.engine().start_screen_share("test:pattern");
  ASSERT_TRUE(r.settled());
  ASSERT_TRUE(r.has(2) && r.has_sound());
  ASSERT_TRUE(eventually([&] { return r.tracks() == "P2P3"; })) << r.tracks();
  const auto published = r.script->sent<req::Publish>();
  EXPECT_EQ(published[0].track, (TrackInfo{2, TrackKind::Screen, 1928, 1080, 60, {}}));
  EXPECT_EQ(published[1].track.kind, TrackKind::ScreenAudio);
  EXPECT_TRUE(eventually([&] {
    auto v = r.shared().state.read()->voice;
    return v && v->screen_on && v->screen_sound_ok;
  }));

  // The sound goes first.
  r.engine().stop_video(TrackKind::Screen);
  ASSERT_TRUE(r.settled());
  EXPECT_TRUE(eventually([&] { return r.tracks() == "P2P3U3U2"; })) << r.tracks();
  EXPECT_FALSE(r.has(2) || r.has_sound());
  EXPECT_TRUE(video_threads_gone());

  // Without sharing sound, the screen alone.
  r.set([](Settings& s) { s.share_audio = false; });
  r.engine().start_screen_share("test:pattern");
  ASSERT_TRUE(r.settled());
  EXPECT_TRUE(r.has(2));
  EXPECT_FALSE(r.has_sound());
  EXPECT_TRUE(eventually([&] { return r.tracks() == "P2P3U3U2P2"; })) << r.tracks();
  std::this_thread::sleep_for(200ms);  // no sound track follows
  EXPECT_EQ(r.tracks(), "P2P3U3U2P2");
}

TEST(VideoCommands, StartFailuresAreNotices) {
  VideoRoom r;
  r.join();
  r.set([](Settings& s) { s.camera_device = "cam:0"; });
  r.engine().start_camera();
  r.engine().start_screen_share("no-such-source");
  ASSERT_TRUE(r.settled());
  auto n = r.notices();
  EXPECT_TRUE(std::any_of(n.begin(), n.end(), [](const std::string& t) {
    return t.starts_with("Couldn't start your camera: couldn't open the camera: ");
  })) << ::testing::PrintToString(n);
  EXPECT_NE(std::find(n.begin(), n.end(), "Couldn't share your screen: unknown capture source"), n.end())
      << ::testing::PrintToString(n);
  EXPECT_EQ(r.tracks(), "");
  EXPECT_FALSE(r.has(1) || r.has(2));
}

TEST(VideoCommands, LeavingTheCallWhileAStartRunsDropsTheTrack) {
  VideoRoom r;
  r.join();
  r.engine().start_camera();
  r.engine().leave_voice();
  ASSERT_TRUE(r.settled());
  EXPECT_TRUE(video_threads_gone());
  EXPECT_FALSE(r.has(1));
}

TEST(VideoCommands, ThePickersPreview) {
  VideoRoom r;
  r.engine().preview_source("test:pattern");
  std::optional<video::RgbaPicture> picture;
  ASSERT_TRUE(eventually([&] { return (picture = r.engine().source_preview_frame(640)).has_value(); }));
  EXPECT_EQ(picture->width, 640u);
  EXPECT_EQ(picture->height, 360u);
  // The same source again keeps the running capture.
  r.engine().preview_source("test:pattern");
  ASSERT_TRUE(r.settled());
  EXPECT_EQ(threads_named(kPatternThread), 1);
  ASSERT_TRUE(eventually([&] { return r.engine().source_preview_frame(640).has_value(); }));

  r.engine().preview_source(std::nullopt);
  EXPECT_FALSE(r.engine().source_preview_frame(640).has_value());
  EXPECT_TRUE(video_threads_gone());
  // A source that can't start shows nothing.
  r.engine().preview_source("no-such-source");
  ASSERT_TRUE(r.settled());
  EXPECT_FALSE(r.engine().source_preview_frame(640).has_value());
}

// Tracks hold sender tasks of the engine's runtime: dropping the engine with
// video running, or while a start is on its way, must release them before
// the runtime goes.
TEST(VideoCommands, DroppingTheEngineWithVideoRunning) {
  for (bool wait_for_start : {true, false}) {
    SCOPED_TRACE(wait_for_start ? "running" : "starting");
    {
      VideoRoom r;
      r.join();
      r.engine().start_camera();
      r.engine().start_screen_share("test:pattern");
      r.engine().preview_source("test:pattern");
      if (wait_for_start) {
        ASSERT_TRUE(r.settled());
        ASSERT_TRUE(r.has(1) && r.has(2));
      }
    }
    EXPECT_TRUE(video_threads_gone());
  }
}

}  // namespace
}  // namespace tovra::enginetest
