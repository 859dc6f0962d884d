#include "engine/audio/jitter_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/audio/tests/test_support.h"

namespace tovra::audio {
namespace {

using testing::at_ms;
using testing::PacketMaker;

std::array<float, kBlockSamples> block;

bool pull_at(JitterBuffer& jb, double ms) { return jb.pull(block, at_ms(ms)); }

// Packets that arrive exactly on time keep the jitter estimate at 0 (T = 2).
TEST(JitterBuffer, StartsWithTwoPacketsOrAfterFortyMsWithOne) {
  PacketMaker maker;
  {
    JitterBuffer jb(1, at_ms(0));
    jb.insert(10, 0, maker.next(), at_ms(0));
    jb.insert(11, 0, maker.next(), at_ms(20));
    EXPECT_TRUE(pull_at(jb, 20));
    EXPECT_TRUE(jb.playing());
    EXPECT_EQ(jb.stats().target_ms, 40u);
  }
  {
    JitterBuffer jb(1, at_ms(0));
    jb.insert(10, 0, maker.next(), at_ms(0));
    EXPECT_FALSE(pull_at(jb, 0));
    EXPECT_FALSE(pull_at(jb, 39));
    EXPECT_FALSE(jb.playing());
    EXPECT_TRUE(pull_at(jb, 40));
    EXPECT_TRUE(jb.playing());
  }
}

// Arrivals that deviate by 40 and 20 ms in turn (elapsed 60 ms, then 0 ms,
// per packet of 20 ms) settle the estimate near 30 ms: T = 6.
double uneven_arrival(std::uint32_t seq) { return 30.0 * seq + (seq % 2 == 1 ? 30.0 : 0.0); }

// A buffer trained on 56 uneven packets and played out until it stopped.
std::unique_ptr<JitterBuffer> trained_on_jitter(PacketMaker& maker) {
  auto jb = std::make_unique<JitterBuffer>(1, at_ms(0));
  for (std::uint32_t seq = 0; seq < 56; ++seq) jb->insert(seq, 0, maker.next(), at_ms(uneven_arrival(seq)));
  double now = uneven_arrival(55);
  for (int i = 0; i < 200 && (jb->playing() || jb->queued_packets() > 0); ++i) jb->pull(block, at_ms(now));
  while (jb->pull(block, at_ms(now))) {
  }
  return jb;
}

TEST(JitterBuffer, JitterOfThirtyMsWaitsForSixPacketsOr120Ms) {
  PacketMaker maker;
  auto five = trained_on_jitter(maker);
  ASSERT_FALSE(five->playing());
  EXPECT_GT(five->stats().jitter_ms, 26.7f);
  EXPECT_LE(five->stats().jitter_ms, 33.3f);
  EXPECT_EQ(five->target_depth(), 6u);
  EXPECT_EQ(five->stats().target_ms, 120u);

  // A new spurt of five packets waits T × 20 ms; six start at once.
  for (std::uint32_t seq = 56; seq < 61; ++seq) five->insert(seq, 0, maker.next(), at_ms(uneven_arrival(seq)));
  double last = uneven_arrival(60);
  EXPECT_FALSE(pull_at(*five, last));
  EXPECT_FALSE(pull_at(*five, last + 119));
  EXPECT_TRUE(pull_at(*five, last + 120));

  auto six = trained_on_jitter(maker);
  for (std::uint32_t seq = 56; seq < 62; ++seq) six->insert(seq, 0, maker.next(), at_ms(uneven_arrival(seq)));
  EXPECT_EQ(six->target_depth(), 6u);
  EXPECT_TRUE(pull_at(*six, uneven_arrival(61)));
}

TEST(JitterBuffer, MissingPacketIsRebuiltFromTheNextOnesFec) {
  PacketMaker maker;
  JitterBuffer jb(1, at_ms(0));
  jb.insert(10, 0, maker.next(), at_ms(0));
  jb.insert(11, 0, maker.next(), at_ms(20));
  maker.next();  // 12 is lost on the way
  jb.insert(13, 0, maker.next(), at_ms(60));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pull_at(jb, 60 + 10 * i));  // 10, 11, 12
  EXPECT_EQ(jb.stats().fec_rebuilt, 1u);
  EXPECT_EQ(jb.stats().lost, 1u);
  EXPECT_EQ(jb.stats().concealed, 0u);
  EXPECT_EQ(jb.queued_packets(), 1u);  // 13 stays for its own turn
  ASSERT_TRUE(pull_at(jb, 120));
  EXPECT_EQ(jb.queued_packets(), 0u);
  EXPECT_EQ(jb.last_decoded_at(), at_ms(120));  // 13 decoded normally
  EXPECT_EQ(jb.stats().fec_rebuilt, 1u);
}

TEST(JitterBuffer, LongGapJumpsAheadInsteadOfConcealing) {
  PacketMaker maker;
  JitterBuffer jb(1, at_ms(0));
  jb.insert(10, 0, maker.next(), at_ms(0));
  jb.insert(16, 0, maker.next(), at_ms(120));
  ASSERT_TRUE(pull_at(jb, 120));
  ASSERT_TRUE(pull_at(jb, 130));
  ASSERT_TRUE(pull_at(jb, 140));  // 11 … 15 skipped: 16
  EXPECT_EQ(jb.stats().lost, 1u);
  EXPECT_EQ(jb.stats().concealed, 0u);
  EXPECT_EQ(jb.queued_packets(), 0u);
}

TEST(JitterBuffer, FiveConcealmentsStopPlayoutAndFlushTheTailWithZeros) {
  PacketMaker maker;
  JitterBuffer jb(1, at_ms(0));
  jb.insert(1, 0, maker.next(), at_ms(0));
  jb.insert(2, 0, maker.next(240), at_ms(20));  // a 5 ms packet leaves half a block over
  int full = 0;
  double now = 20;
  std::array<float, kBlockSamples> last{};
  for (; full < 100; ++full, now += 10) {
    last.fill(7.0f);
    if (!jb.pull(last, at_ms(now))) break;
    if (!jb.playing()) break;
  }
  EXPECT_EQ(jb.stats().concealed, 5u);
  EXPECT_FALSE(jb.playing());
  // 960 + 240 + 5 × 960 samples = 10.5 blocks: the eleventh is half tail, half zeros.
  bool got = jb.pull(last, at_ms(now += 10));
  if (got && last[240] != 0.0f) got = jb.pull(last, at_ms(now += 10));
  ASSERT_TRUE(got);
  for (std::size_t i = 240; i < kFrameSamples; ++i) ASSERT_EQ(last[i], 0.0f) << i;
  EXPECT_FALSE(pull_at(jb, now += 10));

  // The next packet buffers afresh: alone, it waits T × 20 ms.
  jb.insert(3, 0, maker.next(), at_ms(now));
  double wait = 20.0 * jb.target_depth();
  EXPECT_FALSE(pull_at(jb, now));
  EXPECT_FALSE(jb.playing());
  EXPECT_FALSE(pull_at(jb, now + wait - 1));
  EXPECT_TRUE(pull_at(jb, now + wait));
}

// Streams one packet per 20 ms (two pulls) over a queue pre-filled `backlog`
// packets beyond the target, and returns the times at which catch-up dropped
// a packet (the queue shrank by one between steps).
std::vector<double> catch_up_drops(std::size_t backlog, double until_ms) {
  PacketMaker maker(1, 0.1f);
  JitterBuffer jb(1, at_ms(0));
  std::uint32_t seq = 0;
  std::size_t prefill = 2 + backlog;
  for (; seq < prefill; ++seq) jb.insert(seq, 0, maker.next(), at_ms(20.0 * seq));
  std::vector<double> drops;
  std::size_t before = jb.queued_packets();
  for (double now = 20.0 * seq; now < until_ms; now += 20.0, ++seq) {
    jb.insert(seq, 0, maker.next(), at_ms(now));
    pull_at(jb, now);
    pull_at(jb, now + 10);
    std::size_t after = jb.queued_packets();
    if (after < before) drops.push_back(now);
    before = after;
  }
  EXPECT_EQ(jb.target_depth(), 2u);
  EXPECT_EQ(jb.stats().concealed, 0u);
  return drops;
}

TEST(JitterBuffer, CatchUpDropsEvery400MsAtExcessEight) {
  auto drops = catch_up_drops(8, 1400);
  ASSERT_GE(drops.size(), 2u);
  // The first drop lowers the excess to 7, still in the 400 ms band.
  double gap = drops[1] - drops[0];
  EXPECT_GT(gap, 400.0);
  EXPECT_LE(gap, 420.0);
}

TEST(JitterBuffer, CatchUpDropsEvery40MsAtExcessNineOrMore) {
  auto drops = catch_up_drops(20, 1200);
  ASSERT_GE(drops.size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) {
    double gap = drops[i] - drops[i - 1];
    EXPECT_GT(gap, 40.0);
    EXPECT_LE(gap, 60.0);
  }
}

TEST(JitterBuffer, LateDuplicateAndOverflowingPackets) {
  PacketMaker maker;
  JitterBuffer jb(1, at_ms(0));
  jb.insert(1, 0, maker.next(), at_ms(0));
  jb.insert(2, 0, maker.next(), at_ms(20));
  ASSERT_TRUE(pull_at(jb, 20));  // playing 1; next due 2
  ASSERT_TRUE(pull_at(jb, 30));
  ASSERT_TRUE(pull_at(jb, 40));  // 2 decoded; next due 3

  jb.insert(1, 0, maker.next(), at_ms(45));  // behind the playout point
  EXPECT_EQ(jb.stats().late, 1u);
  EXPECT_EQ(jb.queued_packets(), 0u);

  jb.insert(5, 0, maker.next(), at_ms(80));
  float jitter = jb.stats().jitter_ms;
  jb.insert(5, 0, maker.next(), at_ms(300));  // seen again, much later
  EXPECT_EQ(jb.queued_packets(), 1u);
  EXPECT_EQ(jb.stats().jitter_ms, jitter);
  EXPECT_EQ(jb.stats().received, 5u);

  for (std::uint32_t seq = 6; seq < 6 + 64; ++seq) jb.insert(seq, 0, maker.next(), at_ms(20.0 * seq));
  EXPECT_EQ(jb.queued_packets(), 64u);  // the 65th entry pushed out the oldest
}

TEST(JitterBuffer, SpurtFlagAfterMissesIntoAnEmptyBufferBuffersAfresh) {
  for (bool flagged : {false, true}) {
    PacketMaker maker;
    JitterBuffer jb(1, at_ms(0));
    jb.insert(1, 0, maker.next(), at_ms(0));
    jb.insert(2, 0, maker.next(), at_ms(20));
    double now = 20;
    for (int i = 0; i < 6; ++i, now += 10) ASSERT_TRUE(pull_at(jb, now));  // 1, 2, one miss
    ASSERT_EQ(jb.stats().concealed, 1u);
    ASSERT_TRUE(jb.playing());
    // Sequence 2 is already past; only a spurt opener is taken.
    jb.insert(2, flagged ? JitterBuffer::kFlagSpurtStart : 0, maker.next(), at_ms(now));
    EXPECT_EQ(jb.stats().late, flagged ? 0u : 1u) << flagged;
    EXPECT_EQ(jb.playing(), !flagged) << flagged;
    EXPECT_EQ(jb.queued_packets(), flagged ? 1u : 0u) << flagged;
  }
}

TEST(JitterBuffer, WithoutADecoderEveryPacketIsSilenceAndOneWarning) {
  testing::LogCapture log("tovra_engine::audio");
  PacketMaker maker;
  JitterBuffer jb(3, at_ms(0));  // Opus decodes one or two channels only
  jb.insert(1, 0, maker.next(), at_ms(0));
  jb.insert(2, 0, maker.next(), at_ms(20));
  std::vector<float> out(3 * kFrameSamples, 5.0f);
  int blocks = 0;
  for (double now = 20; now < 60; now += 10) blocks += jb.pull(out, at_ms(now));
  EXPECT_EQ(blocks, 4);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(log.count_containing("opus decoder unavailable"), 1u);
}

}  // namespace
}  // namespace tovra::audio
