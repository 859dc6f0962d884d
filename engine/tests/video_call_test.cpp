// Video between two engines through the real tovra-server on loopback: a
// screen share watched with its sound, a camera shown without asking, and
// both brought back after the server restarts.
#include <gtest/gtest.h>

#include "engine/call/frame_registry.h"
#include "engine/call_media.h"
#include "call_people.h"

namespace tovra::enginetest {
namespace {

bool connected(const Engine& e, const std::string& key) { return is(status_of(e, key), state::ConnState::Connected); }

std::shared_ptr<const call::RemoteFrame> picture(const Engine& e, std::uint32_t session, std::uint8_t kind) {
  return call::remote_video_frame(*e.record()->frames, session, kind);
}

// The participant `session` of the server as `e` sees it publishes `kind`.
bool publishes(const Engine& e, const std::string& key, std::uint32_t session, TrackKind kind) {
  auto st = e.record()->state.read();
  const auto* s = st->find_server(key);
  if (!s) return false;
  auto it = s->voice.find(session);
  return it != s->voice.end() &&
         std::any_of(it->second.tracks.begin(), it->second.tracks.end(), [&](const auto& t) { return t.kind == kind; });
}

bool has_tracks(const Engine& e, bool camera, bool screen) {
  std::lock_guard l(e.record()->call_mu);
  const auto& c = e.record()->call;
  return c && (c->camera != nullptr) == camera && (c->screen != nullptr) == screen;
}

struct VideoPair {
  ServerProcess server;
  TempDir ta, tb;
  Engine a = start_engine(silent_options(ta));
  Engine b = start_engine(silent_options(tb));
  std::string key;
  std::int64_t room = 0;

  VideoPair() {
    auto ka = a.join(server.owner_link());
    EXPECT_TRUE(ka.ok()) << ka.message();
    key = ka.ok() ? *ka : "";
    EXPECT_TRUE(b.join(server.invite_link()).ok());
    EXPECT_TRUE(eventually([&] { return connected(a, key) && connected(b, key); }));
    room = lounge(a, key);
    for (Engine* e : {&b, &a}) {
      e->join_voice(key, room);
      EXPECT_TRUE(eventually([&] { return view_of(*e).has_value(); }));
    }
  }
  std::uint32_t session_a() { return view_of(a)->session; }
};

TEST(VideoCall, AWatchedScreenShareWithItsSoundAndACameraShownUnasked) {
  VideoPair p;
  const auto sa = p.session_a();
  p.a.start_screen_share("test:pattern");
  p.a.start_camera();
  ASSERT_TRUE(eventually([&] { return publishes(p.b, p.key, sa, TrackKind::Screen); }));

  // The camera arrives without asking, at the Standard quality's size.
  std::shared_ptr<const call::RemoteFrame> camera;
  ASSERT_TRUE(eventually([&] { return (camera = picture(p.b, sa, 1)) != nullptr; }));
  EXPECT_EQ(camera->width, 1280u);
  EXPECT_EQ(camera->height, 720u);
  EXPECT_EQ(picture(p.b, sa, 2), nullptr);

  // The screen once watched, and its sound in the mixer as stream (A, 3).
  p.b.set_track_wanted(sa, TrackKind::Screen, true);
  std::shared_ptr<const call::RemoteFrame> screen;
  ASSERT_TRUE(eventually([&] { return (screen = picture(p.b, sa, 2)) != nullptr; }));
  EXPECT_EQ(screen->width, 1920u);
  EXPECT_EQ(screen->height, 1080u);
  ASSERT_TRUE(eventually([&] { return picture(p.b, sa, 2)->serial > screen->serial; }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(p.b.record()->call_mu);
    const auto& c = p.b.record()->call;
    if (!c || !c->audio) return false;
    std::lock_guard m(c->audio->mixer->mu);
    return c->audio->mixer->mixer.streams.contains({sa, 3});
  }));

  // Stopped: the watcher's picture goes with the track.
  p.a.stop_video(TrackKind::Screen);
  EXPECT_TRUE(eventually([&] { return !publishes(p.b, p.key, sa, TrackKind::Screen); }));
  EXPECT_TRUE(eventually([&] { return picture(p.b, sa, 2) == nullptr; }));
}

TEST(VideoCall, TheCameraAndTheSameScreenComeBackAfterTheServerRestarts) {
  VideoPair p;
  p.a.start_camera();
  p.a.start_screen_share("test:pattern");
  ASSERT_TRUE(eventually([&] {
    auto v = view_of(p.a);
    return has_tracks(p.a, true, true) && v && v->camera_on && v->screen_on;
  }));

  p.server.stop();
  ASSERT_TRUE(eventually([&] { return p.a.record()->state.read()->rejoin.has_value() && !view_of(p.a); }));
  const auto rejoin = *p.a.record()->state.read()->rejoin;
  EXPECT_TRUE(rejoin.camera);
  EXPECT_EQ(rejoin.screen_source, "test:pattern");
  p.server.start(p.server.port());

  ASSERT_TRUE(eventually([&] { return view_of(p.a).has_value() && has_tracks(p.a, true, true); }));
  // B, back in the call too, sees both published again.
  ASSERT_TRUE(eventually([&] { return view_of(p.b).has_value(); }));
  const auto sa = p.session_a();
  EXPECT_TRUE(eventually([&] {
    return publishes(p.b, p.key, sa, TrackKind::Camera) && publishes(p.b, p.key, sa, TrackKind::Screen);
  }));
}

}  // namespace
}  // namespace tovra::enginetest
