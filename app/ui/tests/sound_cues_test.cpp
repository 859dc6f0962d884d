// Sound cues worked out frame by frame from the voice room.
#include "app/ui/sound_cues.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovra::app {
namespace {

using C = SoundCue;

// A voice room the test changes between frames.
class Room {
 public:
  Room() { servers_.emplace_back("srv", "Club", ""); }

  void join_self(std::uint32_t session, std::int64_t channel = 5) {
    call_ = CallIdentity{"srv", channel, session};
    target_ = true;
    add(session, channel);
  }
  void leave_self() {
    if (call_) servers_[0].voice.erase(call_->own_session);
    call_.reset();
    target_ = false;
  }
  void add(std::uint32_t session, std::int64_t channel = 5) {
    VoiceParticipant p;
    p.session = session;
    p.user_id = "u" + std::to_string(session);
    p.channel_id = channel;
    servers_[0].voice[session] = p;
  }
  void remove(std::uint32_t session) { servers_[0].voice.erase(session); }
  void share(std::uint32_t session, bool on) {
    auto& tracks = servers_[0].voice[session].tracks;
    tracks.clear();
    if (on) tracks.push_back(TrackInfo{2, TrackKind::Screen, 1280, 720, 30, {}});
  }
  void view(std::uint32_t sharer, std::uint32_t viewer, bool on) {
    auto& v = servers_[0].voice[sharer].tracks.at(0).viewers;
    if (on)
      v.push_back(viewer);
    else
      v.erase(std::remove(v.begin(), v.end(), viewer), v.end());
  }
  void watch(std::uint32_t sharer, bool on) {
    if (on)
      wanted_.insert({sharer, TrackKind::Screen});
    else
      wanted_.erase({sharer, TrackKind::Screen});
  }
  void set_call(std::optional<CallIdentity> c, bool target) {
    call_ = std::move(c);
    target_ = target;
  }

  std::vector<C> frame() { return sound_cues(snapshot_, VoiceInputs{call_, target_, wanted_, &servers_}); }

 private:
  std::vector<state::ServerState> servers_;
  std::optional<CallIdentity> call_;
  bool target_ = false;
  std::set<std::pair<std::uint32_t, TrackKind>> wanted_;
  VoiceSnapshot snapshot_;
};

TEST(VoiceRoomCues, JoiningWherePeopleTalkThenLeaving) {
  Room r;
  r.add(2), r.add(3), r.add(4);
  EXPECT_TRUE(r.frame().empty());
  r.join_self(1);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Join}));
  EXPECT_TRUE(r.frame().empty());
  r.add(6);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Join}));
  r.remove(6);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Leave}));
  r.leave_self();
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Leave}));
  EXPECT_TRUE(r.frame().empty());
}

TEST(VoiceRoomCues, SwitchingChannelsAndReconnecting) {
  Room r;
  r.join_self(1, 5);
  r.frame();
  // Leaving A for B: the target stays set while no call is established.
  r.remove(1);
  r.set_call(std::nullopt, true);
  EXPECT_TRUE(r.frame().empty());
  EXPECT_TRUE(r.frame().empty());
  r.join_self(9, 6);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Join}));
  // A reconnect with a new session in the same channel: silence.
  r.remove(9);
  r.join_self(10, 6);
  EXPECT_TRUE(r.frame().empty());
}

TEST(VoiceRoomCues, SharesAndWatching) {
  Room r;
  r.add(2);
  r.join_self(1);
  r.frame();
  // The user's own share starting.
  r.share(1, true);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::ShareStarted}));
  r.share(1, false);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::ShareStopped}));
  // Somebody's share starting and the user watching it in the same frame.
  r.share(2, true);
  r.watch(2, true);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::ShareStarted, C::TuneIn}));
  // The user closing a running share: tune-out.
  r.watch(2, false);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::TuneOut}));
  // Watching again, then the sharer stops: share stopped and no tune-out.
  r.watch(2, true);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::TuneIn}));
  r.share(2, false);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::ShareStopped}));
}

TEST(VoiceRoomCues, SharerLeavingWhileWatchedIsOnlyALeave) {
  Room r;
  r.add(2);
  r.share(2, true);
  r.join_self(1);
  r.watch(2, true);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Join}));
  r.remove(2);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Leave}));
}

TEST(VoiceRoomCues, OtherViewersTuningInAndOut) {
  Room r;
  r.add(2), r.add(3), r.add(4);
  r.share(2, true);
  r.join_self(1);
  r.frame();
  r.view(2, 3, true);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::TuneIn}));
  // The user and somebody else tuning in at once: two tune-ins.
  r.view(2, 1, true);
  r.view(2, 4, true);
  r.watch(2, true);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::TuneIn, C::TuneIn}));
  r.view(2, 3, false);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::TuneOut}));
  // A viewer leaving the call: a leave, no tune-out for them.
  r.remove(4);
  r.view(2, 4, false);
  EXPECT_EQ(r.frame(), (std::vector<C>{C::Leave}));
}

}  // namespace
}  // namespace tovra::app
