// Replayed call media: a sender's packets that open are taken once, within
// a 64-packet window below the highest sequence seen, for voice datagrams
// and video stream packets alike; an honest sender's reordering within the
// window and a rejoin with a fresh key lose nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/call/packet_build.h"
#include "engine/call/receive.h"
#include "engine/call/replay_window.h"
#include "engine/call/tests/call_fixture.h"
#include "proto/media_packets.h"

namespace tovra::calltest {
namespace {

const std::vector<std::uint8_t> kPayload(64, 0x3C);

// A (session 1) sends, B (session 2) receives. Every packet A builds is kept
// by its sequence number, so a script can deliver any of them in any order,
// as often as it likes (what a relay that kept them could do).
struct Recorder : KeyedPair {
  Recorder() : KeyedPair(1) {}
  call::DatagramReceiver receiver{b.link};
  std::map<std::uint32_t, std::vector<std::uint8_t>> voice, video;

  void build_up_to(std::uint32_t last) {
    while (voice.size() <= last) {
      auto d = call::build_datagram(*a.link.keys, *a.link.counters, 0, 0, kPayload);
      ASSERT_TRUE(d.has_value());
      media::stamp_session(*d, 1);
      voice[media::read_datagram_header(*d)->sequence] = std::move(*d);
    }
    while (video.size() <= last) {
      auto s = call::build_stream_packet(*a.link.keys, *a.link.counters, 1, false, kPayload, clock.now());
      ASSERT_TRUE(s.has_value());
      media::stamp_session(*s, 1);
      video[media::read_stream_header(*s)->sequence] = std::move(*s);
    }
  }
};

struct Script {
  std::string name;
  std::vector<std::uint32_t> sequences;  // delivered in this order
  std::uint64_t opened;
  std::uint64_t replayed;
};

std::vector<std::uint32_t> run(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t s = from; s <= to; ++s) v.push_back(s);
  return v;
}

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

const std::vector<Script> kScripts = {
    {"in order", run(0, 9), 10, 0},
    {"duplicate right away", {0, 1, 1, 2, 2, 2}, 3, 3},
    // 25 recorded packets sent again after the sender went on (the recorded
    // attack): all refused, the window has moved past them.
    {"replayed after a while", join({run(0, 99), run(50, 74)}), 100, 25},
    {"replayed within the window", join({run(0, 39), run(10, 34)}), 40, 25},
    {"reordered within the window", {5, 3, 4, 0, 1, 2, 9, 6, 8, 7}, 10, 0},
    {"63 behind is still in the window", {100, 37, 37}, 2, 1},
    {"64 behind is the floor", {100, 36}, 1, 1},
    {"far old", {300, 5, 0}, 1, 2},
    {"a jump past the window forgets what lay before", {0, 1, 200, 1, 2, 199}, 4, 2},
};

TEST(Replay, EachScriptOpensOnceAndRefusesTheRest) {
  for (const auto& s : kScripts) {
    SCOPED_TRACE(s.name);
    Recorder r;
    r.build_up_to(*std::max_element(s.sequences.begin(), s.sequences.end()));
    for (std::uint32_t seq : s.sequences) {
      r.receiver.handle(r.voice.at(seq));
      call::open_stream_packet(r.b.link, r.video.at(seq));
    }
    EXPECT_EQ(r.b.delivery->audio_count(), s.opened);
    EXPECT_EQ(r.b.delivery->video_count(), s.opened);
    EXPECT_EQ(r.b.link.traffic->replayed.load(), 2 * s.replayed);
    EXPECT_EQ(r.b.link.traffic->video_packets_received.load(), s.opened);
    EXPECT_EQ(r.b.link.traffic->undecryptable.load(), 0u);  // a replay is no key failure
  }
}

TEST(Replay, KindsAndSendersKeepTheirOwnWindows) {
  Recorder r;
  r.build_up_to(3);
  // Screen sound numbers from 0 too: its packet 0 is not the microphone's.
  auto sound = call::build_datagram(*r.a.link.keys, *r.a.link.counters, 3, 0, kPayload);
  ASSERT_TRUE(sound.has_value());
  media::stamp_session(*sound, 1);
  EXPECT_EQ(media::read_datagram_header(*sound)->sequence, 0u);
  r.receiver.handle(r.voice.at(0));
  r.receiver.handle(*sound);
  call::open_stream_packet(r.b.link, r.video.at(0));
  EXPECT_EQ(r.b.delivery->audio_count(), 2u);
  EXPECT_EQ(r.b.delivery->video_count(), 1u);
  EXPECT_EQ(r.b.link.traffic->replayed.load(), 0u);
}

TEST(Replay, SequenceNumbersRunOnAcrossKeyChanges) {
  Recorder r;
  r.build_up_to(4);
  for (std::uint32_t s = 0; s <= 4; ++s) r.receiver.handle(r.voice.at(s));
  // A rotates twice (a peer came and went); its numbering goes on, so
  // nothing it sends under the new keys looks old to B.
  for (int i = 0; i < 2; ++i) {
    rotate_and_deliver(r.a, {&r.b}, r.clock.now());
    r.clock.advance(e2ee::kSwitchDelay);
    auto d = call::build_datagram(*r.a.link.keys, *r.a.link.counters, 0, 0, kPayload);
    ASSERT_TRUE(d.has_value());
    media::stamp_session(*d, 1);
    EXPECT_EQ(media::read_datagram_header(*d)->sequence, 5u + static_cast<std::uint32_t>(i));
    EXPECT_EQ(media::read_datagram_header(*d)->epoch, 2 + i);
    r.receiver.handle(*d);
  }
  EXPECT_EQ(r.b.delivery->audio_count(), 7u);
  EXPECT_EQ(r.b.link.traffic->replayed.load(), 0u);
}

TEST(Replay, ARejoinWithAFreshKeyStartsAFreshWindow) {
  Recorder r;
  r.build_up_to(99);
  for (std::uint32_t s = 0; s <= 99; ++s) r.receiver.handle(r.voice.at(s));
  ASSERT_EQ(r.b.delivery->audio_count(), 100u);
  // The same session number comes back with a new call (new session key,
  // counters from 0); its first packets are new speech.
  Member again(1, r.clock);
  ASSERT_TRUE(introduce(r.b, again));
  ASSERT_TRUE(introduce(again, r.b));
  rotate_and_deliver(again, {&r.b}, r.clock.now());
  r.clock.advance(e2ee::kSwitchDelay);
  for (int i = 0; i < 3; ++i) {
    auto d = call::build_datagram(*again.link.keys, *again.link.counters, 0, 0, kPayload);
    ASSERT_TRUE(d.has_value());
    media::stamp_session(*d, 1);
    r.receiver.handle(*d);
  }
  EXPECT_EQ(r.b.delivery->audio_count(), 103u);
  // The old call's recordings don't open under the new key.
  r.receiver.handle(r.voice.at(99));
  EXPECT_EQ(r.b.delivery->audio_count(), 103u);
  EXPECT_EQ(r.b.link.traffic->replayed.load(), 0u);
}

TEST(Replay, WindowComparesAcrossTheCounterWrap) {
  call::ReplayWindow w;
  EXPECT_TRUE(w.accept(0xFFFF'FFFEu));
  EXPECT_TRUE(w.accept(0xFFFF'FFFFu));
  EXPECT_TRUE(w.accept(0));
  EXPECT_TRUE(w.accept(1));
  EXPECT_FALSE(w.accept(0xFFFF'FFFFu));
  EXPECT_FALSE(w.accept(0));
  EXPECT_FALSE(w.accept(0xFFFF'FFC1u));  // 64 behind 1
}

}  // namespace
}  // namespace tovra::calltest
