// The call's life cycle against a scripted voice room: joining, switching,
// the saved and remembered mute state, removal, membership updates, and
// leaves and joins that overtake a pending join.
#include <gtest/gtest.h>

#include "engine/call/e2ee.h"
#include "engine/call_media.h"
#include "engine/state/notices.h"
#include "voice_room_script.h"

namespace tovra::enginetest {
namespace {

// Runs a whole engine against a scripted server that has one member and two voice channels, so
// each test can drive the engine's calls and then compare three things: the requests the script
// recorded, the engine's shared state and the running threads. Requests travel from the engine
// through the server into the script, and pushed events travel back the same way. Both directions
// are asynchronous, so tests wait with eventually() for what must happen. The member order
// matters: server is built from script, and j connects to server, so the engine is destroyed first
// and the script last.
struct Room {
  std::shared_ptr<VoiceRoomScript> script = std::make_shared<VoiceRoomScript>();
  ScriptedServer server{voice_room(script)};
  std::unique_ptr<Joined> j;
  explicit Room(std::function<void(EngineOptions&)> adjust = {}) {
    // The silent devices are set before adjust runs, so a test's own adjust can still replace
    // them. The constructor then waits for the login, because a join before that would find no
    // session.
    j = std::make_unique<Joined>(server, [adjust](EngineOptions& o) {
      silent_audio(o);
      if (adjust) adjust(o);
    });
    EXPECT_TRUE(eventually([&] { return is(j->status(), state::ConnState::Connected); }));
  }
  Engine& engine() { return j->engine; }
  EngineShared& shared() { return *j->engine.record(); }
  std::optional<state::VoiceView> view() { return shared().state.read()->voice; }
  // Needs both the published view and the installed call, which are separate pieces of state. A
  // test that waited for the view alone could go on to dereference a call that isn't there yet.
  bool in_call(std::int64_t channel) {
    auto v = view();
    return v && v->channel_id == channel && call_running();
  }
  bool call_running() {
    auto media = shared().call.lock();
    return media->has_value();
  }
  // The strict opposite of being in a call: no view, no call and no route. A join that failed or
  // was overtaken could leave just the route behind, which in_call() would not show. The route's
  // lock is held while the state and the call are read.
  bool idle() {
    auto route = shared().voice_route.lock();
    return !view() && !call_running() && !*route;
  }
  bool has_notice(const std::string& text) {
    auto st = shared().state.read();
    return std::any_of(st->notices.begin(), st->notices.end(), [&](const auto& n) { return n.text == text; });
  }
  // Stores the wish first, then has the engine act on it. The inner block ends the lock on
  // self_voice before apply_self_voice() runs, so that call is not made with the lock held.
  void set_self_voice(bool muted, bool deafened) {
    {
      auto voice = shared().self_voice.lock();
      *voice = SelfVoice{muted, deafened};
    }
    shared().apply_self_voice();
  }
};

// For checks that something did not happen. eventually() is no use there, since "no further
// request" is already true at the first look; a fixed pause gives a wrong request time to arrive.
void settle() { std::this_thread::sleep_for(200ms); }

TEST(VoiceLife, JoiningTheSameChannelAgainDoesNothing) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  r.engine().join_voice(r.j->key, kRoomA);
  settle();
  // A second request would show here as "JJ", and a leave followed by a new join as "JLJ".
  EXPECT_EQ(r.script->voice_trace(), "J");
  EXPECT_TRUE(r.in_call(kRoomA));
}

TEST(VoiceLife, AnotherChannelLeavesFirst) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  r.engine().join_voice(r.j->key, kRoomB);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomB); }));
  EXPECT_EQ(r.script->voice_trace(), "JLJ");
  EXPECT_EQ(r.script->sent<req::VoiceJoin>().back().channel_id, kRoomB);
  // The old call's thread was joined (the new one names itself once running).
  EXPECT_TRUE(eventually([&] { return threads_named("tovra-audio") == 1; }));
  // The signed session key has the lengths the server checks.
  const auto join = r.script->sent<req::VoiceJoin>().back();
  EXPECT_EQ(join.e2ee_pub.size(), 43u);
  EXPECT_EQ(join.e2ee_sig.size(), 86u);
}

// The room's memory of how this member left it, against a saved state.
TEST(VoiceLife, RememberedStateAppliesOnlyWithoutASavedOne) {
  // One row sets what the config holds and what voice_ready reports, then gives the expected mute
  // and requests. With nothing saved and a remembered mute, the join goes out before the engine
  // knows of it, so a voice_state must follow: "JS". A saved unmuted state wins over the same
  // remembered mute, and with neither there is nothing to correct: both give "J".
  struct Case {
    std::optional<SelfVoice> saved;
    std::optional<SelfVoiceState> before;
    bool want_mute;
    std::string trace;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, SelfVoiceState{true, false}, true, "JS"},
           {SelfVoice{false, false}, SelfVoiceState{true, false}, false, "J"},
           {std::nullopt, std::nullopt, false, "J"},
       }) {
    Room r([&](EngineOptions&) {});
    // Both the saved state and the script's reply have to be in place before join_voice(). The
    // script's `before` is written without its mutex, which works because handle() reads it only
    // when it answers a voice_join, and none has been sent yet.
    if (c.saved) {
      auto cfg = r.shared().config.lock();
      cfg->self_voice = c.saved;
    }
    r.script->before = c.before;
    r.engine().join_voice(r.j->key, kRoomA);
    ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
    settle();
    EXPECT_EQ(r.script->voice_trace(), c.trace);
    EXPECT_EQ(r.view()->self_mute, c.want_mute);
    if (c.trace == "JS") {
      const auto state = r.script->sent<req::VoiceState>().front();
      EXPECT_TRUE(state.self_mute);
      EXPECT_FALSE(state.self_deaf);
      // The remembered state is also adopted as the saved one, so the next join starts from it and
      // no longer depends on the room's memory.
      auto cfg = r.shared().config.lock();
      ASSERT_TRUE(cfg->self_voice.has_value());
      EXPECT_TRUE(cfg->self_voice->muted);
      EXPECT_FALSE(cfg->self_voice->deafened);
      // Saved on disk too.
      auto loaded = Config::load(r.j->tmp.path());
      ASSERT_TRUE(loaded.self_voice.has_value());
      EXPECT_TRUE(loaded.self_voice->muted);
    }
  }
}

TEST(VoiceLife, DeafenedJoinsMutedAndDeafened) {
  Room r;
  // Only deafened is set, yet the join must carry both flags and the audio side must show both:
  // being deafened implies being muted.
  r.set_self_voice(false, true);
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  const auto join = r.script->sent<req::VoiceJoin>().front();
  EXPECT_TRUE(join.self_mute);
  EXPECT_TRUE(join.self_deaf);
  auto media = r.shared().call.lock();
  EXPECT_TRUE((*media)->audio->shared->muted.load());
  EXPECT_TRUE((*media)->audio->shared->deafened.load());
}

TEST(VoiceLife, AMuteToggledDuringTheJoinIsSentAfterIt) {
  Room r;
  // With hold on, the script records the voice_join but keeps its reply, which parks the engine
  // between request and answer. Waiting for "J" makes sure the toggle below falls into that gap
  // and not before the join.
  r.script->set_hold(true);
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.script->voice_trace() == "J"; }));
  r.set_self_voice(true, false);  // no call yet: saved only
  EXPECT_EQ(r.script->voice_trace(), "J");
  // Releasing the hold moves the kept reply to the outbox. The join already went out unmuted, so
  // the mute can reach the server only as a separate voice_state, hence "JS".
  r.script->set_hold(false);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  ASSERT_TRUE(eventually([&] { return r.script->voice_trace() == "JS"; }));
  EXPECT_TRUE(r.script->sent<req::VoiceState>().front().self_mute);
  EXPECT_TRUE(r.view()->self_mute);
}

TEST(VoiceLife, MuteDuringTheCallReachesServerAudioAndView) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  r.set_self_voice(false, true);
  ASSERT_TRUE(eventually([&] { return r.script->voice_trace() == "JS"; }));
  const auto state = r.script->sent<req::VoiceState>().front();
  EXPECT_TRUE(state.self_mute);
  EXPECT_TRUE(state.self_deaf);
  EXPECT_TRUE(r.view()->self_deaf);
  auto media = r.shared().call.lock();
  EXPECT_TRUE((*media)->audio->shared->muted.load());
}

TEST(VoiceLife, RemovalByTheServerEndsTheCallWithoutAVoiceLeave) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  // Read now because the view is gone once the removal is handled. The event must name this
  // session: a removal of another session leaves the call running, as MembershipUpdates shows.
  const std::uint32_t own = r.view()->session;
  r.script->push(ev::VoiceRemoved{own, r.shared().state.read()->own_id, kRoomA});
  ASSERT_TRUE(eventually([&] { return r.idle(); }));
  EXPECT_TRUE(r.has_notice("You left the voice channel."));
  settle();
  // Still no 'L': the server has already taken the member out, so there is nothing to leave. The
  // pause before this gives a stray voice_leave time to show up.
  EXPECT_EQ(r.script->voice_trace(), "J");
  EXPECT_EQ(threads_named("tovra-audio"), 0);
}

TEST(VoiceLife, MembershipUpdates) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  const std::uint32_t own = r.view()->session;
  // Tracks asked for; their decoders start only with a frame that opens,
  // and this room sends none.
  auto subscribed = [&] {
    // The lock is taken anew on each call and dropped on return, so polling this from eventually()
    // doesn't hold the call while the engine works on the pushed events.
    auto media = r.shared().call.lock();
    return (*media)->subscribed.size();
  };
  auto decoders = [&] {
    auto media = r.shared().call.lock();
    return (*media)->receivers.size();
  };
  crypto::CallKeys peer(crypto::new_identity(), kRoomA);
  crypto::CallKeys elsewhere(crypto::new_identity(), kRoomB);
  // A fresh identity that is announced under the own session number, so the event is ignored only
  // if the engine goes by the session and not by the user.
  crypto::CallKeys me_again(crypto::new_identity(), kRoomA);

  // The own session and a member of the other room change nothing.
  r.script->push(ev::VoiceUpserted{participant_for(me_again, own, {camera_track()})});
  r.script->push(ev::VoiceUpserted{participant_for(elsewhere, 40, {camera_track()})});
  settle();
  EXPECT_TRUE(r.script->sent<req::E2eeKeys>().empty());
  EXPECT_TRUE(r.script->sent<req::Subscribe>().empty());
  EXPECT_EQ(subscribed(), 0u);

  // A peer with a camera: a new call key for it (at most one switch delay
  // after the join's), its camera watched.
  r.script->push(ev::VoiceUpserted{participant_for(peer, 30, {camera_track()})});
  ASSERT_TRUE(eventually([&] { return r.script->sent<req::Subscribe>().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return r.script->sent<req::E2eeKeys>().size() == 1; }));
  // The wrapped key is addressed to session 30, and the subscription below names that session with
  // track 1, the id camera_track() gives.
  EXPECT_EQ(r.script->sent<req::E2eeKeys>()[0].keys.at(0).to, 30u);
  EXPECT_EQ(r.script->sent<req::Subscribe>()[0], (req::Subscribe{30, 1}));
  EXPECT_EQ(subscribed(), 1u);
  EXPECT_EQ(decoders(), 0u);

  // The camera goes: the subscription too, with nothing to unsubscribe from.
  r.script->push(ev::VoiceUpserted{participant_for(peer, 30)});
  ASSERT_TRUE(eventually([&] { return subscribed() == 0; }));
  settle();
  EXPECT_TRUE(r.script->sent<req::Unsubscribe>().empty());
  EXPECT_EQ(r.script->sent<req::E2eeKeys>().size(), 1u);  // the same key again: no rotation

  // The peer leaves: a fresh call key, sent to nobody (no peer left).
  r.script->push(ev::VoiceRemoved{30, peer.own_user_id, kRoomA});
  settle();
  EXPECT_TRUE(r.in_call(kRoomA));
  auto media = r.shared().call.lock();
  EXPECT_TRUE((*media)->keys->lock()->peers.empty());
}

// A room listing many people with cameras costs a bounded call: unsigned
// keys get no subscription and no decoder, signed ones at most the cap.
TEST(VoiceLife, ARoomOfCamerasCostsABoundedCall) {
  // The two rows differ only in whether the announced keys carry a valid signature. The peer list
  // is capped in both, but only validly signed peers lead to subscriptions and wrapped keys.
  struct Case {
    std::string name;
    bool signed_keys;
    std::size_t subscribed;
  };
  const std::vector<Case> cases = {
      {"300 unsigned", false, 0},
      {"300 signed", true, call::kMaxCallPeers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Room r;
    crypto::CallKeys signer(crypto::new_identity(), kRoomA);
    // Sessions 100 to 399, each with its own identity and a camera. In the unsigned row the
    // signature is swapped for one made by signer over its own key, so it is well formed but
    // doesn't match the key it comes with.
    for (std::uint32_t i = 0; i < 300; ++i) {
      crypto::CallKeys keys(crypto::new_identity(), kRoomA);
      auto p = participant_for(keys, 100 + i, {camera_track()});
      if (!c.signed_keys) p.e2ee_sig = participant_for(signer, 100 + i).e2ee_sig;  // another key's signature
      r.script->others.push_back(std::move(p));
    }
    r.engine().join_voice(r.j->key, kRoomA);
    ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
    settle();
    {
      auto media = r.shared().call.lock();
      const auto& call = **media;
      EXPECT_EQ(call.keys->lock()->peers.size(), call::kMaxCallPeers);
      EXPECT_EQ(call.subscribed.size(), c.subscribed);
      EXPECT_TRUE(call.receivers.empty());
    }
    // Checked outside the block above so that the call's lock is free while the requests are still
    // on their way.
    EXPECT_TRUE(eventually([&] { return r.script->sent<req::Subscribe>().size() == c.subscribed; }))
        << r.script->sent<req::Subscribe>().size();
    EXPECT_EQ(threads_named("tovra-video-dec"), 0);
    if (c.signed_keys) {
      // One message carries the wrapped keys for all accepted peers, so the number of messages
      // doesn't grow with the room.
      ASSERT_TRUE(eventually([&] { return r.script->sent<req::E2eeKeys>().size() == 1; }));
      EXPECT_EQ(r.script->sent<req::E2eeKeys>()[0].keys.size(), call::kMaxCallPeers);

      // Frames that open start decoders, but never more than the cap at once.
      auto media = r.shared().call.lock();
      auto& call = **media;
      // Tries 40 different sessions, 100 to 139, on their camera track. The call's lock stays held
      // throughout, so no receiver can come or go between the loop and the count.
      for (std::uint32_t i = 0; i < 40; ++i) call::start_receiver(call, r.shared(), 100 + i, 1);
      EXPECT_EQ(call.receivers.size(), call::kMaxDecoders);
      // Nor for a track nobody asked for.
      EXPECT_EQ(call::start_receiver(call, r.shared(), 399, 2), nullptr);
    } else {
      EXPECT_TRUE(r.script->sent<req::E2eeKeys>().empty());
    }
  }
}

// Re-announced keys within one switch delay share one rotation, and the
// rotation that comes wraps for the key announced last.
TEST(VoiceLife, ReannouncedKeysCoalesceIntoOneRotation) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  // Lets the switch delay that began with the join run out. Otherwise the first announcement could
  // be put off too and fall into the same rotation as the rest, giving one message where two are
  // expected.
  std::this_thread::sleep_for(e2ee::kSwitchDelay);
  std::vector<crypto::CallKeys> announced;
  // All 50 use session 30 with a new identity each time, so every event replaces the peer's key
  // and none adds a peer.
  for (int i = 0; i < 50; ++i) {
    announced.emplace_back(crypto::new_identity(), kRoomA);
    r.script->push(ev::VoiceUpserted{participant_for(announced.back(), 30)});
  }
  // Waits until the last announcement has been applied; counting rotations earlier could miss one
  // that a later event sets off.
  ASSERT_TRUE(eventually([&] {
    auto media = r.shared().call.lock();
    auto k = (*media)->keys->lock();
    auto p = k->peers.find(30);
    return p != k->peers.end() && p->second.user_id == announced.back().own_user_id;
  }));
  // The first change rotates at once, the one armed then covers the rest.
  ASSERT_TRUE(eventually([&] { return r.script->sent<req::E2eeKeys>().size() >= 2; }));
  // Long enough for a third rotation to show if one had been armed. Fifty key changes must end in
  // exactly two messages.
  std::this_thread::sleep_for(2 * e2ee::kSwitchDelay);
  const auto sent = r.script->sent<req::E2eeKeys>();
  EXPECT_EQ(sent.size(), 2u);
  // The last peer key can open the last rotation's key.
  crypto::CallKeys& last = announced.back();
  {
    auto media = r.shared().call.lock();
    const auto& call = **media;
    // Builds the record the peer would get for this engine's call. The peer has to accept that key
    // first, as session 30, before it can open what was wrapped for it. Success shows that the
    // last rotation used the last announced key, since the earlier identities hold other secrets.
    auto own = participant_for(*call.keys->lock(), call.own_session);
    last.own_session = 30;
    ASSERT_TRUE(e2ee::accept_peer_key(last, own));
    const auto& wrapped = sent.back().keys.at(0);
    EXPECT_EQ(wrapped.to, 30u);
    EXPECT_TRUE(e2ee::accept_wrapped_key(last, call.own_session, sent.back().epoch, wrapped.nonce, wrapped.ct,
                                         call.keys->now()));
  }
}

TEST(VoiceLife, WatchingAScreenAsksOnceAndStoppingUnsubscribes) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  r.engine().set_track_wanted(30, TrackKind::Screen, true);
  r.engine().set_track_wanted(30, TrackKind::Screen, true);
  // Checked without waiting, so set_track_wanted() must have updated the view by the time it
  // returns. The two equal calls leave one entry here and one Subscribe on the wire.
  EXPECT_EQ(r.view()->watching, (std::set<std::pair<std::uint32_t, TrackKind>>{{30, TrackKind::Screen}}));
  r.engine().set_track_wanted(30, TrackKind::Screen, false);
  ASSERT_TRUE(eventually([&] { return r.script->sent<req::Unsubscribe>().size() == 1; }));
  EXPECT_EQ(r.script->sent<req::Subscribe>().size(), 1u);
  EXPECT_TRUE(r.view()->watching.empty());
}

// A leave or a second join while the first join waits for its answer: the
// first one leaves the room again and installs nothing.
TEST(VoiceLife, OvertakenJoinsLeaveNothingBehind) {
  for (bool second_join : {false, true}) {
    SCOPED_TRACE(second_join ? "two joins" : "leave during the join");
    Room r;
    r.script->set_hold(true);
    r.engine().join_voice(r.j->key, kRoomA);
    // The join has to be on record, with its answer held, before the leave or second join is made;
    // otherwise it would not be overtaken while pending.
    ASSERT_TRUE(eventually([&] { return r.script->voice_trace() == "J"; }));
    if (second_join) {
      r.engine().join_voice(r.j->key, kRoomB);
    } else {
      r.engine().leave_voice();
    }
    r.script->set_hold(false);
    if (second_join) {
      ASSERT_TRUE(eventually([&] { return r.in_call(kRoomB); }));
      // The 'L' in the middle is the real proof that the first join was undone. The room size
      // alone can't show it, because the script empties the room before every join and would
      // report 1 either way.
      EXPECT_EQ(r.script->voice_trace(), "JLJ");
      EXPECT_EQ(r.script->room_size(), 1u);
      EXPECT_TRUE(eventually([] { return threads_named("tovra-audio") == 1; }));
    } else {
      ASSERT_TRUE(eventually([&] { return r.script->voice_trace() == "JL"; }));
      settle();
      EXPECT_TRUE(r.idle());
      // Here no later join clears the room, so 0 means the voice_leave took out the session that
      // the late voice_ready had announced.
      EXPECT_EQ(r.script->room_size(), 0u);
      EXPECT_EQ(threads_named("tovra-audio"), 0);
    }
    // No notice for an overtaken join.
    EXPECT_FALSE(r.has_notice("Couldn't join voice: unexpected reply"));
    EXPECT_TRUE(r.shared().state.read()->notices.empty());
  }
}

TEST(VoiceLife, ARefusedJoinIsANoticeAndLeavesNoRoute) {
  Room r;
  // Neither of the script's two voice channels, so handle() answers with a NotFound error, whose
  // message ends up in the notice.
  r.engine().join_voice(r.j->key, 999);
  ASSERT_TRUE(eventually([&] { return r.has_notice("Couldn't join voice: No such voice channel."); }));
  EXPECT_TRUE(r.idle());
  EXPECT_EQ(threads_named("tovra-audio"), 0);
}

TEST(VoiceLife, JoiningWithoutASessionFails) {
  Room r;
  r.engine().join_voice("no-such-server", kRoomA);
  ASSERT_TRUE(eventually([&] { return r.has_notice("Couldn't join voice: not connected to that server"); }));
  EXPECT_TRUE(r.idle());
}

TEST(VoiceLife, ShutdownLeavesTheCall) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  r.engine().shutdown();
  // Not polled: shutdown() must have taken down the view, the call and the route before it
  // returns. Only the voice_leave's arrival at the script is waited for.
  EXPECT_TRUE(r.idle());
  ASSERT_TRUE(eventually([&] { return r.script->voice_trace() == "JL"; }));
  EXPECT_EQ(threads_named("tovra-audio"), 0);
}

TEST(VoiceLife, MicTestInACallUsesTheCallAudio) {
  Room r;
  r.engine().join_voice(r.j->key, kRoomA);
  ASSERT_TRUE(eventually([&] { return r.in_call(kRoomA); }));
  // The audio thread names itself only once it runs, so the count may still be 0 when the call
  // appears. Without this wait the check after start_mic_test() could fail or count the wrong
  // thread.
  ASSERT_TRUE(eventually([] { return threads_named("tovra-audio") == 1; }));
  r.engine().start_mic_test();
  EXPECT_EQ(threads_named("tovra-audio"), 1);
  {
    auto media = r.shared().call.lock();
    EXPECT_TRUE((*media)->audio->shared->monitor.load());
  }
  r.engine().stop_mic_test();
  {
    auto media = r.shared().call.lock();
    EXPECT_FALSE((*media)->audio->shared->monitor.load());
  }
  // The test ran on the call's own audio through its monitor flag, so no separate mic test may be
  // left behind in the shared state.
  EXPECT_FALSE(r.shared().mic_test.lock()->has_value());
}

}  // namespace
}  // namespace tovra::enginetest
