// The call stage's rules without drawing: tile order, the big tile and its
// spotlight, the click rules, cover and contain fits, frame-size checks, the
// picture rate and the statistics lines.
#include "app/toolkit/stage_rules.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

using namespace stage;
using namespace std::chrono_literals;

// The default channel matches the one Call is in, so a person is on the stage unless a test says
// otherwise. Tracks keep the order given, which lets a test reach one by index.
VoiceParticipant person(std::uint32_t session, std::string user, std::vector<TrackKind> tracks = {},
                        std::int64_t channel = 5) {
  VoiceParticipant p;
  p.session = session;
  p.user_id = std::move(user);
  p.channel_id = channel;
  for (TrackKind k : tracks) {
    TrackInfo t;
    t.kind = k;
    p.tracks.push_back(t);
  }
  return p;
}

// A call in channel 5 seen from session 7, which makes whoever is added under 7 the own person.
// tiles() works the list out afresh, so a change to any of the three states shows in the next
// call.
struct Call {
  state::SharedState s;
  state::ServerState server{"k1", "Friends", "h:1"};
  state::VoiceView call;
  Call() {
    call.server = "k1";
    call.channel_id = 5;
    call.session = 7;
  }
  void add(VoiceParticipant p) { server.voice[p.session] = std::move(p); }
  std::vector<Tile> tiles() const { return stage_tiles(server, call, s); }
};

TEST(StageTiles, OwnFirstThenBySessionEachStreamAfterItsOwner) {
  Call c;
  c.add(person(9, "u9", {TrackKind::Screen, TrackKind::ScreenAudio}));
  c.add(person(3, "u3", {TrackKind::Camera}));
  c.add(person(7, "me", {TrackKind::Screen}));
  c.add(person(4, "u4", {}, 6));  // another channel
  // Index 0 is the screen track, the first kind given for session 9. Viewers are stored as
  // sessions, and the tile turns them into names: 3 becomes "user-u3", built from the user id.
  c.server.voice[9].tracks[0].viewers = {3};
  c.call.watching.insert({9, kScreenKind});
  // Volumes are looked up by user id, not by session. The user volume has no entry here and reads
  // as 1.
  c.s.stream_volumes["u9"] = 0.5f;
  const auto t = c.tiles();
  ASSERT_EQ(t.size(), 5u);
  // Session 7 leads although it was added third, then 3 and 9 follow by number. Session 4 is in
  // channel 6 and gets no tile, and screen sound adds none of its own.
  const std::vector<TileKey> want = {{7, kCameraKind}, {7, kScreenKind}, {3, kCameraKind}, {9, kCameraKind}, {9, kScreenKind}};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(t[i].key, want[i]) << i;
  EXPECT_TRUE(t[0].is_me);
  EXPECT_TRUE(t[1].watching);  // the own stream is always shown
  EXPECT_TRUE(t[2].has_camera);
  EXPECT_FALSE(t[3].has_camera);
  EXPECT_TRUE(t[4].watching);
  EXPECT_TRUE(t[4].has_screen_sound);
  EXPECT_FLOAT_EQ(t[4].stream_volume, 0.5f);
  EXPECT_FLOAT_EQ(t[4].user_volume, 1.0f);
  EXPECT_EQ(t[4].viewers, std::vector<std::string>{"user-u3"});
}

// The steps share one StageState, so their order matters: each starts from the spotlight the last
// one left. A is chosen at 0.0 and still holds at 1.0, since 1.0 is under 1.5; at 1.6 the hold is
// over and B takes its place.
TEST(StageBigTile, SpotlightHoldsForOneAndAHalfSeconds) {
  Call c;
  c.add(person(7, "me"));
  c.add(person(1, "a"));
  c.add(person(2, "b"));
  StageState st;
  const Clock::time_point t0{};
  struct Step {
    double at;
    std::set<std::uint32_t> speaking;
    std::optional<std::uint32_t> big;
  };
  const Step steps[] = {
      {0.0, {1}, 1},     // A speaks
      {1.0, {2}, 1},     // B speaks 1 s later: A holds
      {1.6, {2}, 2},     // 1.6 s after A was chosen: B
      {2.0, {7}, 2},     // only the own voice: never the own tile
      {2.0, {}, 2},      // nobody: the spotlight stays on its tile
  };
  for (const Step& s : steps) {
    c.call.speaking = s.speaking;
    const auto big = big_tile(st, c.tiles(), t0 + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(s.at)));
    ASSERT_EQ(big.has_value(), s.big.has_value()) << s.at;
    if (big) {
      // Speaking brings up the person's camera-kind tile, which exists even without a camera
      // track, as for everyone here.
      EXPECT_EQ(*big, (TileKey{*s.big, kCameraKind})) << s.at;
    }
  }
  // The spotlit person leaves and nobody speaks: no big tile.
  c.server.voice.erase(2);
  // Session 1 is still in the call, but a silent person is not picked to fill the gap.
  c.call.speaking.clear();
  EXPECT_EQ(big_tile(st, c.tiles(), t0 + 3s), std::nullopt);
  EXPECT_EQ(st.spotlight, std::nullopt);
}

// big_tile changes the state it is given: a focus whose tile is gone is cleared during the call,
// not just passed over.
TEST(StageBigTile, FocusWinsInBothViewsAndClearsWhenItsTileLeaves) {
  Call c;
  c.add(person(7, "me"));
  c.add(person(1, "a", {TrackKind::Screen}));
  c.call.speaking = {1};
  StageState st;
  st.grid_view = true;
  EXPECT_EQ(big_tile(st, c.tiles(), {}), std::nullopt);  // grid: nobody by speaking
  st.focused_tile = TileKey{1, kScreenKind};
  EXPECT_EQ(big_tile(st, c.tiles(), {}), (TileKey{1, kScreenKind}));
  st.grid_view = false;
  EXPECT_EQ(big_tile(st, c.tiles(), {}), (TileKey{1, kScreenKind}));
  // This takes away both tiles of session 1. The speaking set still names it, so the empty result
  // also shows that a speaker without a tile is not chosen.
  c.server.voice.erase(1);
  EXPECT_EQ(big_tile(st, c.tiles(), {}), std::nullopt);
  EXPECT_EQ(st.focused_tile, std::nullopt);
}

// A click on a picture is held back because it may be the first half of a double click; toggling
// focus at once would move the tiles under the second one.
TEST(StageClicks, PictureClickWaitsThreeHundredFiftyMsDoubleClickOnlyGoesFullScreen) {
  StageState st;
  const TileKey cam{4, kCameraKind};
  const Clock::time_point t0{};
  // Without a picture focus toggles at once.
  tile_clicked(st, cam, false, t0);
  EXPECT_EQ(st.focused_tile, cam);
  tile_clicked(st, cam, false, t0);
  EXPECT_EQ(st.focused_tile, std::nullopt);
  // With one, it waits.
  tile_clicked(st, cam, true, t0);
  // The result is the time still to wait, 350 - 100 = 250 ms. An empty result means nothing is
  // waiting any more, either because the click has just taken effect or because there was none.
  EXPECT_EQ(settle_click(st, t0 + 100ms), std::optional<Clock::duration>(250ms));
  EXPECT_EQ(st.focused_tile, std::nullopt);
  EXPECT_EQ(settle_click(st, t0 + 350ms), std::nullopt);
  EXPECT_EQ(st.focused_tile, cam);
  EXPECT_EQ(st.pending_click, std::nullopt);
  // A second click at 200 ms: full screen, focus untouched, nothing waits.
  st.focused_tile.reset();
  tile_clicked(st, cam, true, t0);
  // The double click returns the tile to show full screen and drops the waiting click, so settling
  // later finds nothing to do.
  EXPECT_EQ(tile_double_clicked(st, cam), cam);
  EXPECT_EQ(settle_click(st, t0 + 1s), std::nullopt);
  EXPECT_EQ(st.focused_tile, std::nullopt);
}

TEST(StageFits, CoverCropsTheLongSideContainFitsInside) {
  struct Case {
    float pw, ph, tw, th;
    ImVec2 uv0, uv1;
  };
  // For 1000x500 in a square tile, filling the height of 100 makes the picture 200 wide. Half of
  // that shows, centred, hence 0.25 to 0.75.
  const Case cover[] = {
      {1920, 1080, 160, 90, {0, 0}, {1, 1}},             // same shape
      {1000, 500, 100, 100, {0.25f, 0}, {0.75f, 1}},      // too wide
      {500, 1000, 100, 100, {0, 0.25f}, {1, 0.75f}},      // too tall
      {0, 0, 100, 100, {0, 0}, {1, 1}},                   // no size: the whole tile
  };
  for (const Case& c : cover) {
    const Uv uv = cover_uv(c.pw, c.ph, c.tw, c.th);
    EXPECT_NEAR(uv.uv0.x, c.uv0.x, 1e-5) << c.pw << "x" << c.ph;
    EXPECT_NEAR(uv.uv0.y, c.uv0.y, 1e-5) << c.pw << "x" << c.ph;
    EXPECT_NEAR(uv.uv1.x, c.uv1.x, 1e-5) << c.pw << "x" << c.ph;
    EXPECT_NEAR(uv.uv1.y, c.uv1.y, 1e-5) << c.pw << "x" << c.ph;
  }
  const TileRect box{ImVec2(0, 0), ImVec2(200, 100)};
  TileRect r = contain_rect(400, 400, box);  // tall in a wide box: bars left and right
  EXPECT_FLOAT_EQ(r.min.x, 50);
  EXPECT_FLOAT_EQ(r.width(), 100);
  EXPECT_FLOAT_EQ(r.height(), 100);
  // The smaller scale wins: 200/800 = 0.25 against 100/100 = 1. That gives 200x25, placed at (100
  // - 25) / 2 = 37.5.
  r = contain_rect(800, 100, box);  // wide in a wide box: bars above and below
  EXPECT_FLOAT_EQ(r.width(), 200);
  EXPECT_FLOAT_EQ(r.min.y, 37.5f);
  EXPECT_FLOAT_EQ(r.height(), 25);
  r = contain_rect(0, 0, box);
  EXPECT_FLOAT_EQ(r.width(), 200);
}

TEST(StageVideoFrames, WholePicturesOnly) {
  struct Case {
    std::uint64_t w, h;
    std::size_t bytes;
    bool ok;
  };
  // A picture takes four bytes a pixel, so 2x2 needs exactly 16. The 8193 rows carry the right
  // byte count and fail on the side limit alone. In the last row the byte count is 2^64, which
  // wraps to 0 even in 64 bits and would match the 0 given, so the limit on the sides has to
  // refuse it.
  const Case cases[] = {
      {2, 2, 16, true},
      {2, 2, 15, false},
      {2, 2, 17, false},
      {0, 0, 0, true},
      {8192, 1, 8192 * 4, true},
      {8193, 1, 8193 * 4, false},
      {1, 8193, 8193 * 4, false},
      {std::uint64_t{1} << 31, std::uint64_t{1} << 31, 0, false},  // would wrap 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(frame_size_ok(c.w, c.h, c.bytes), c.ok) << c.w << "x" << c.h << " " << c.bytes;
}

TEST(StageVideoFrames, RateIsWorkedOutOnceASecond) {
  VideoRate r{0, Clock::time_point{}, 0};
  // The 29th frame comes at 957 ms, inside the first second, so no rate is set yet.
  for (int i = 1; i <= 29; ++i) count_frame(r, Clock::time_point{} + i * 33ms);
  EXPECT_FLOAT_EQ(r.fps, 0);
  // The 30th frame completes the second: 30 frames over 1.0 s. The count then starts again from 0.
  count_frame(r, Clock::time_point{} + 1000ms);
  EXPECT_NEAR(r.fps, 30, 0.01);
  EXPECT_EQ(r.count, 0u);
}

TEST(CallStats, LinesLossAndTheSendingLine) {
  state::VoiceView v;
  v.jitter_ms = 3.6f;
  v.latency_ms = 60;
  // Jitter is rounded, 3.6 to 4. With no audio packets counted yet, loss reads 0.0% instead of
  // dividing by zero.
  EXPECT_EQ(stats_text(v, 42).lines,
            (std::vector<std::string>{"42 ms ping · jitter 4 ms", "buffer 60 ms · loss 0.0%"}));
  v.audio_received = 999;
  // One lost beside 999 received is 0.1%.
  v.audio_lost = 1;
  v.video_kbps = 1500;
  v.camera_on = true;
  EXPECT_EQ(stats_text(v, 42).lines, (std::vector<std::string>{"42 ms ping · jitter 4 ms", "buffer 60 ms · loss 0.1%",
                                                                "sending 1500 kbps"}));
  // The sending line depends on the camera or the screen being on, not on the rate: video_kbps
  // stays 1500 throughout, yet the line goes once both are off.
  v.camera_on = false;
  v.screen_on = true;
  EXPECT_EQ(stats_text(v, 42).lines.size(), 3u);
  v.screen_on = false;
  EXPECT_EQ(stats_text(v, 42).lines.size(), 2u);
  v.problem = "the microphone is gone";
  const StatsText p = stats_text(v, 42);
  EXPECT_TRUE(p.problem);
  // A problem replaces the figures; none of the earlier lines remain.
  EXPECT_EQ(p.lines, (std::vector<std::string>{"Audio problem:", "the microphone is gone"}));
}

// The width is the second value less the first less 200: 640 - 100 - 200 = 340. For 250 that
// leaves 50, and for 300 and 400 it is negative, so both are raised to 60.
TEST(CallStats, CutWidthIsLeftOfTheControlsAtLeastSixty) {
  EXPECT_FLOAT_EQ(stats_cut_width(0, 640), 440);
  EXPECT_FLOAT_EQ(stats_cut_width(100, 640), 340);
  EXPECT_FLOAT_EQ(stats_cut_width(0, 250), 60);
  EXPECT_FLOAT_EQ(stats_cut_width(300, 400), 60);
}

}  // namespace
}  // namespace tovra::test
