// Building packets and what a receiver makes of them, without a network:
// sequence numbers around the first switch-over, the server's stamp, bytes
// that are and are not covered by the seal, malformed packets, the capture
// time, and the log of a run of undecryptable datagrams.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "engine/call/packet_build.h"
#include "engine/call/receive.h"
#include "engine/call/tests/call_fixture.h"
#include "proto/crypto/aead.h"
#include "proto/media_packets.h"

namespace tovra::calltest {
namespace {

const std::vector<std::uint8_t> kOpus(120, 0x5A);

// A (session 1) sends through a relay's stamp, B (session 2) receives.
struct Pair : KeyedPair {
  // The base has already moved the clock past the switch delay, so A's first packet goes out under
  // epoch 1.
  Pair() : KeyedPair(1) {}
  call::DatagramReceiver receiver{b.link};

  std::vector<std::uint8_t> datagram(std::uint8_t kind = 0, std::uint8_t flag = 0) {
    auto d = call::build_datagram(*a.link.keys, *a.link.counters, kind, flag, kOpus);
    EXPECT_TRUE(d.has_value());
    auto bytes = d.value_or(std::vector<std::uint8_t>{});
    // A failed EXPECT does not stop the test, so the size is checked before writing into the
    // 14-byte header.
    if (bytes.size() >= 14) media::stamp_session(bytes, 1);  // as the relay does
    return bytes;
  }
};

TEST(Packets, NothingIsNumberedBeforeTheFirstSwitchOverAndKindsCountApart) {
  ManualClock clock;
  Member a(1, clock), b(2, clock);
  ASSERT_TRUE(introduce(a, b));
  call::SequenceCounters& counters = *a.link.counters;
  EXPECT_FALSE(call::build_datagram(*a.link.keys, counters, 0, 1, kOpus).has_value());
  e2ee::rotate(*a.link.keys->lock(), clock.now());
  clock.advance(299ms);
  EXPECT_FALSE(call::build_datagram(*a.link.keys, counters, 0, 1, kOpus).has_value());
  EXPECT_FALSE(call::build_stream_packet(*a.link.keys, counters, 1, true, kOpus, clock.now()).has_value());
  // A refused build uses up no sequence number, so the first packet that does go out carries 0.
  EXPECT_EQ(counters.next[0].load(), 0u);
  EXPECT_EQ(counters.next[1].load(), 0u);
  // Exactly 300 ms after the rotation: the switch is due at the limit itself, not only past it.
  clock.advance(1ms);
  auto first = call::build_datagram(*a.link.keys, counters, 0, 1, kOpus);
  auto second = call::build_datagram(*a.link.keys, counters, 0, 0, kOpus);
  auto sound = call::build_datagram(*a.link.keys, counters, 3, 0, kOpus);
  ASSERT_TRUE(first && second && sound);
  EXPECT_EQ(media::read_datagram_header(*first)->sequence, 0u);
  EXPECT_EQ(media::read_datagram_header(*first)->flag, 1);
  EXPECT_EQ(media::read_datagram_header(*second)->sequence, 1u);
  EXPECT_EQ(media::read_datagram_header(*sound)->sequence, 0u);
  // Header, payload and the 16-byte tag of the seal: 150 bytes.
  EXPECT_EQ(first->size(), 14u + 120 + 16);
  EXPECT_EQ(media::read_datagram_header(*first)->session, 0u);  // the server fills it in
}

TEST(Packets, StampedSenderOpensAndEveryAuthenticatedByteCounts) {
  Pair p;
  const auto good = p.datagram(0, 1);
  // The server's stamp of bytes 10-13 is not covered: it opens under A.
  ASSERT_TRUE(p.receiver.handle(good));
  ASSERT_EQ(p.b.delivery->audio_count(), 1u);
  const Recorded& got = p.b.delivery->audio_packets[0];
  EXPECT_EQ(got.session, 1u);
  EXPECT_EQ(got.kind, 0);
  EXPECT_EQ(got.flag, 1);
  EXPECT_EQ(got.payload, kOpus);

  // Every round seals a fresh datagram and flips one bit in one byte of the first ten, which the
  // seal covers. At byte 5, for example, epoch 1 becomes 3, for which B holds no key.
  for (std::size_t at = 0; at < 10; ++at) {
    auto bad = p.datagram();
    bad[at] ^= 0x02;
    p.receiver.handle(bad);
    EXPECT_EQ(p.b.delivery->audio_count(), 1u) << "byte " << at << " changed and it still opened";
  }
  // Bytes 0 (magic) and 1 (kind 0 -> 2) make malformed packets, dropped
  // uncounted; the eight others are undecryptable.
  EXPECT_EQ(p.b.link.traffic->undecryptable.load(), 8u);
}

TEST(Packets, MalformedDatagramsAreDroppedUncounted) {
  Pair p;
  auto good = p.datagram();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint64_t counted;
  };
  auto thirteen = good;
  thirteen.resize(13);
  auto fourteen = good;
  fourteen.resize(14);
  auto kind1 = good;
  kind1[1] = 1;
  auto kind4 = good;
  kind4[1] = 4;
  // Thirteen bytes cannot hold a header, so that datagram is malformed. Fourteen hold a readable
  // header with nothing sealed behind it, so it counts as undecryptable. Kinds 1 and 4 are not
  // accepted in datagrams.
  const std::vector<Case> cases{
      {"13 bytes", thirteen, 0}, {"14 bytes", fourteen, 1}, {"kind 1", kind1, 0}, {"kind 4", kind4, 0}};
  for (const auto& c : cases) {
    // The counter runs on through all cases, so each one is judged by the difference.
    const auto before = p.b.link.traffic->undecryptable.load();
    p.receiver.handle(c.bytes);
    EXPECT_EQ(p.b.link.traffic->undecryptable.load() - before, c.counted) << c.what;
  }
  EXPECT_EQ(p.b.delivery->audio_count(), 0u);
}

TEST(Packets, ByteThreeIsNotExamined) {
  Pair p;
  // A sender that writes byte 3 as 7 (and seals over it) is heard.
  std::vector<std::uint8_t> d(14);
  // Written by hand, because build_datagram fills in the whole header itself: epoch 1, sequence
  // 900, session 1.
  media::write_datagram_header({0, 0, 1, 900, 1}, std::span<std::uint8_t, 14>(d.data(), 14));
  d[3] = 7;
  {
    auto keys = p.a.link.keys->lock();
    // Sealing by hand skips the switch-over that build_datagram performs, and the key of epoch 1
    // is still pending until this call.
    e2ee::switch_over(*keys, p.clock.now());
    // Taken after byte 3 was set, so the seal covers the 7. It is a copy because sealing appends
    // to d, which may move its bytes.
    const std::vector<std::uint8_t> ad(d.begin(), d.begin() + 10);
    crypto::seal_media_append(*keys, 0, 900, ad, kOpus, d);
  }
  p.receiver.handle(d);
  EXPECT_EQ(p.b.delivery->audio_count(), 1u);
}

TEST(Packets, StreamPacketOpensWithItsFieldsAndCaptureTime) {
  Pair p;
  const auto start = p.clock.now();
  p.clock.advance(1500ms);
  const std::vector<std::uint8_t> frame(5000, 3);
  auto packet = call::build_stream_packet(*p.a.link.keys, *p.a.link.counters, 2, true, frame, start);
  ASSERT_TRUE(packet.has_value());
  auto h = media::read_stream_header(*packet);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->capture_ms, 1500u);
  // 5000 bytes of frame plus the 16-byte tag; the 22-byte header is not part of this length.
  EXPECT_EQ(h->length, 5016u);
  EXPECT_EQ(packet->size(), 22u + 5016);
  EXPECT_TRUE(h->key_frame);
  media::stamp_session(*packet, 1);
  call::open_stream_packet(p.b.link, *packet);
  ASSERT_EQ(p.b.delivery->video_count(), 1u);
  EXPECT_EQ(p.b.delivery->video_packets[0].payload, frame);
  EXPECT_EQ(p.b.delivery->video_packets[0].kind, 2);
  EXPECT_EQ(p.b.link.traffic->video_packets_received.load(), 1u);
  // Changing the capture time or length is not noticed by the seal; the
  // epoch is.
  auto tampered = *packet;
  tampered[5] ^= 1;
  call::open_stream_packet(p.b.link, tampered);
  // Streams and datagrams share this counter.
  EXPECT_EQ(p.b.link.traffic->undecryptable.load(), 1u);
}

// Milliseconds are kept in 32 bits and wrap at 4,294,967,296. So 4,294,968,000 ms becomes 704,
// while 4,294,967,000 still fits. Fractions are cut off, 2345.678 giving 2345, and a time before
// the start gives 0 instead of a huge wrapped value.
TEST(Packets, CaptureTimeWrapsAfter4294968Seconds) {
  const call::MonoTime start{std::chrono::hours(1)};
  EXPECT_EQ(call::capture_time_ms(start, start + 4'294'967s), 4'294'967'000u);
  EXPECT_EQ(call::capture_time_ms(start, start + 4'294'968s), 704u);
  EXPECT_EQ(call::capture_time_ms(start, start + 2s + 345'678us), 2345u);
  EXPECT_EQ(call::capture_time_ms(start, start - 1ms), 0u);
}

TEST(Packets, EndedCallSealsAndOpensNothing) {
  Pair p;
  auto d = p.datagram();
  // The datagram was sealed while both ends were live, so it is only B's missing keys that keep it
  // shut.
  p.b.link.keys->end();
  EXPECT_FALSE(p.receiver.handle(d));
  p.a.link.keys->end();
  EXPECT_FALSE(call::build_datagram(*p.a.link.keys, *p.a.link.counters, 0, 0, kOpus).has_value());
}

// Log lines in memory.
struct CapturedLog {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
  // Must stay below the sink: members are initialised in order of declaration, and this
  // initialiser uses it.
  std::shared_ptr<spdlog::logger> logger = [this] {
    auto l = std::make_shared<spdlog::logger>("tovra_engine::call", sink);
    l->set_level(spdlog::level::debug);
    // Level and text only, without a time, so tests can compare whole lines.
    l->set_pattern("%l %v");
    return l;
  }();
  std::vector<std::string> lines() {
    auto out = sink->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }
};

// A pair whose receiver logs into memory.
struct LoggedPair : Pair {
  CapturedLog log;
  // The logger goes into the link before the link is passed on, and log is declared above so that
  // it already exists here.
  call::DatagramReceiver logged{[this] {
    b.link.log = log.logger;
    return b.link;
  }()};
};

TEST(Packets, RunsOfUndecryptableDatagramsAreLoggedOnce) {
  LoggedPair p;
  auto& log = p.log;
  auto& receiver = p.logged;
  auto bad = p.datagram();
  bad[5] = 9;  // epoch 9: B holds only epoch 1
  // The warning is due at the 100th failure in a row, so 99 leave the log empty.
  for (int i = 0; i < 99; ++i) receiver.handle(bad);
  EXPECT_TRUE(log.lines().empty());
  receiver.handle(bad);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "warning someone's sound doesn't decrypt: no key for their epoch 9 (have [1]) session=1 epoch=9");
  for (int i = 0; i < 50; ++i) receiver.handle(bad);
  EXPECT_EQ(log.lines().size(), 1u);
  // One datagram that opens ends the run. It is reported once, and counting starts again, so the
  // next warning takes another 100 failures.
  receiver.handle(p.datagram());
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1], "info their sound decrypts again session=1");
  for (int i = 0; i < 100; ++i) receiver.handle(bad);
  EXPECT_EQ(log.lines().size(), 3u);
  // 99 + 1 + 50 + 100: failures count whether or not they are logged.
  EXPECT_EQ(p.b.link.traffic->undecryptable.load(), 250u);
}

TEST(Packets, FailureTableTracksAtMost256Senders) {
  LoggedPair p;
  auto& log = p.log;
  auto& receiver = p.logged;
  auto bad = p.datagram();
  // 256 unknown senders fill the table; a 257th is only counted.
  for (std::uint32_t s = 100; s < 357; ++s) {
    media::stamp_session(bad, s);
    for (int i = 0; i < 100; ++i) receiver.handle(bad);
  }
  EXPECT_EQ(log.lines().size(), 256u);
  EXPECT_EQ(p.b.link.traffic->undecryptable.load(), 25700u);
}

}  // namespace
}  // namespace tovra::calltest
