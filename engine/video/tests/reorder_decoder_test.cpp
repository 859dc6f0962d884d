// The decoder's ordering, gap and key-frame rules on an injected clock, with a
// stand-in decode that reports which packet it saw; then the same rules over
// real OpenH264 packets.
#include "engine/video/video_decoder.h"

#include <gtest/gtest.h>

#include "engine/video/h264_decoder.h"
#include "engine/video/h264_encoder.h"
#include "engine/video/test_pattern.h"

namespace tovra::video {
namespace {

using namespace std::chrono_literals;

// Drives a ReorderDecoder by hand and records its three callbacks: packets decoded, pictures shown
// and key-frame requests. Time moves only when a test sets it. dec is declared last because its
// constructor takes t0 and its callbacks write to the members above it.
struct Harness {
  DecoderClock::time_point t0 = DecoderClock::time_point{} + 1000s;
  DecoderClock::time_point now = t0;
  std::vector<std::uint32_t> decoded;  // seq of each decoded packet
  std::vector<std::uint32_t> shown;
  std::vector<std::chrono::milliseconds> requests;  // since t0
  // No packet matches this by default, since the fake decode reads its number from a single byte.
  std::uint32_t fail_seq = UINT32_MAX;
  ReorderDecoder dec{
      [this](std::span<const std::uint8_t> p) -> Result<std::optional<RgbaPicture>> {
        // The payload is one byte holding the sequence number, so tests must stay below 256.
        const std::uint32_t seq = p[0];
        decoded.push_back(seq);
        if (seq == fail_seq) return make_error("broken");
        // The number travels on as the picture's width, which is how shown learns which packet a
        // picture came from.
        return std::optional<RgbaPicture>(RgbaPicture{seq, 1, {}});
      },
      [this](RgbaPicture pic) { shown.push_back(pic.width); },
      [this] { requests.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - t0)); }, t0};

  // Delivers one packet at the current time and lets the decoder act on it straight away.
  void packet(std::uint32_t seq, bool key = false) {
    dec.receive(DecoderInput{{static_cast<std::uint8_t>(seq)}, now, seq, key});
    dec.process(now);
  }
  // Sets the time counted from t0, not from the previous call, and runs the decoder without a new
  // packet.
  void at(std::chrono::milliseconds since_start) {
    now = t0 + since_start;
    dec.process(now);
  }
};

TEST(ReorderDecoder, OutOfOrderPacketsDecodeInOrder) {
  Harness h;
  h.packet(4, true);
  h.packet(5);
  // 7 is held back because 6 is missing; when 6 arrives both are decoded in one go.
  h.packet(7);
  h.packet(6);
  EXPECT_EQ(h.decoded, (std::vector<std::uint32_t>{4, 5, 6, 7}));
  EXPECT_EQ(h.requests.size(), 0u);  // it started on a key frame
}

TEST(ReorderDecoder, MissingPacketGivesUpAfter120msThenWaitsForAKeyFrame) {
  Harness h;
  h.packet(5, true);
  h.packet(7);
  h.at(120ms);
  EXPECT_EQ(h.decoded, (std::vector<std::uint32_t>{5}));  // 7 still waits at exactly 120 ms
  // The wait has to exceed 120 ms. Giving up asks for a key frame at once and leaves the decoder
  // waiting for one.
  h.at(121ms);
  EXPECT_TRUE(h.dec.waiting_for_key());
  EXPECT_EQ(h.requests, (std::vector<std::chrono::milliseconds>{121ms}));
  h.packet(6);  // no key frame among 6, 7 and 8: all dropped
  h.packet(8);
  EXPECT_EQ(h.decoded, (std::vector<std::uint32_t>{5}));
  // A key frame depends on nothing before it, so decoding resumes at 9 although 6 to 8 were never
  // decoded.
  h.packet(9, true);
  EXPECT_EQ(h.decoded, (std::vector<std::uint32_t>{5, 9}));
  EXPECT_FALSE(h.dec.waiting_for_key());
}

TEST(ReorderDecoder, NineBufferedPacketsEndTheWaitAtOnce) {
  Harness h;
  h.packet(0, true);
  // Packet 1 never comes, so 2 to 9 are eight packets in the buffer. The clock stands still here,
  // so it is the count and not the time that ends the wait at the ninth.
  for (std::uint32_t s = 2; s <= 9; ++s) h.packet(s);
  EXPECT_FALSE(h.dec.waiting_for_key());  // eight wait
  h.packet(10);
  EXPECT_TRUE(h.dec.waiting_for_key());
  EXPECT_EQ(h.requests.size(), 1u);
  EXPECT_EQ(h.dec.buffered(), 0u);  // no key frame among them: dropped
}

TEST(ReorderDecoder, MidStreamWatcherDropsPFramesAndAsksEveryHalfSecond) {
  Harness h;
  h.packet(40);
  EXPECT_EQ(h.requests, (std::vector<std::chrono::milliseconds>{0ms}));  // at once
  std::uint32_t seq = 41;
  // Packets come every 33 ms up to 1089 ms, all without a key frame.
  for (auto t = 33ms; t <= 1100ms; t += 33ms) {
    h.now = h.t0 + t;
    h.packet(seq++);
  }
  EXPECT_TRUE(h.decoded.empty());
  EXPECT_LE(h.dec.buffered(), 2u);  // P frames are thrown away in batches
  ASSERT_EQ(h.requests.size(), 3u);
  EXPECT_EQ(h.requests[1], 528ms);  // the first tick past 500 ms
  // The half second runs from the last request: 528 + 500 = 1028, and the first tick after that is
  // 32 × 33 = 1056. Counting from the start would have given 1023.
  EXPECT_EQ(h.requests[2], 1056ms);
  h.packet(seq, true);
  EXPECT_EQ(h.shown, (std::vector<std::uint32_t>{seq}));
}

TEST(ReorderDecoder, DuplicatesAndDecodeErrors) {
  Harness h;
  h.packet(1, true);
  h.packet(1);  // already decoded: dropped
  h.packet(3);
  h.packet(3);  // replaces the buffered one
  // The second 3 takes the place of the first, so a duplicate neither grows the buffer nor gets
  // decoded twice.
  EXPECT_EQ(h.dec.buffered(), 1u);
  h.packet(2);
  EXPECT_EQ(h.decoded, (std::vector<std::uint32_t>{1, 2, 3}));
  h.fail_seq = 4;
  h.packet(4);
  // A decode error is treated like a gap: later pictures may depend on the broken one, so the
  // decoder waits for a key frame and asks once.
  EXPECT_TRUE(h.dec.waiting_for_key());
  EXPECT_EQ(h.requests.size(), 1u);
  // Once synced, a silent publisher is not asked again.
  h.at(5000ms);
  EXPECT_EQ(h.requests.size(), 1u);
}

// Encodes twelve pictures and feeds the decoder only from the fourth on, as if a viewer had joined
// late. Nothing can be shown until the key frame forced at 8.
TEST(ReorderDecoder, RealStreamJoinedMidwayShowsTheNextKeyFrame) {
  auto enc = H264Encoder::create(VideoParams{640, 360, 30, 800'000, false});
  ASSERT_TRUE(enc);
  std::vector<EncodedFrame> frames;
  const auto bg = capture::pattern_background(320, 180);
  for (std::uint64_t n = 0; n < 12; ++n) {
    // The request must come before picture 8 is encoded, since it applies to the next picture.
    if (n == 8) (*enc)->force_key_frame();
    VideoFrame f{{}, 320, 180, PixelFormat::Rgba};
    capture::draw_pattern_frame(f.data, bg, 320, 180, n);
    auto out = encode_frame(**enc, *to_i420(f));
    ASSERT_TRUE(out && out->has_value());
    frames.push_back(std::move(**out));
  }
  ASSERT_TRUE(frames[8].key);
  auto h264 = H264Decoder::create();
  ASSERT_TRUE(h264);
  int requests = 0;
  std::vector<std::uint32_t> widths;
  auto now = DecoderClock::now();
  ReorderDecoder dec([&](std::span<const std::uint8_t> p) { return decode_packet(**h264, p); },
                     [&](RgbaPicture pic) { widths.push_back(pic.width); }, [&] { ++requests; }, now);
  for (std::uint32_t s = 3; s < 12; ++s) {
    dec.receive(DecoderInput{frames[s].data, now, s, frames[s].key});
    dec.process(now);
  }
  // All packets carry the same time, so the half second for a second request never passes.
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{320, 320, 320, 320}));  // 8 to 11
}

TEST(DecoderThread, DecodesPushedPacketsAndEndsWhenDropped) {
  auto enc = H264Encoder::create(VideoParams{640, 360, 30, 800'000, false});
  ASSERT_TRUE(enc);
  // The callbacks run on the decoder's thread: m guards sizes, and requests is atomic. These are
  // declared outside the block below so that they outlive the handle.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint32_t> sizes;
  std::atomic<int> requests{0};
  {
    auto handle = spawn_decoder(
        [&](RgbaPicture p) {
          std::lock_guard l(m);
          // Packs both sides into one number: 160 × 10000 + 96 = 1600096.
          sizes.push_back(p.width * 10000 + p.height);
          cv.notify_all();
        },
        [&] { ++requests; });
    ASSERT_TRUE(handle);
    const auto bg = capture::pattern_background(160, 96);
    for (std::uint32_t n = 0; n < 3; ++n) {
      VideoFrame f{{}, 160, 96, PixelFormat::Rgba};
      capture::draw_pattern_frame(f.data, bg, 160, 96, n);
      auto out = encode_frame(**enc, *to_i420(f));
      ASSERT_TRUE(out && out->has_value());
      handle->push_packet(n, (*out)->key, (*out)->data);
    }
    std::unique_lock l(m);
    // Waiting releases m so that the callback can add its picture. The lock is declared after the
    // handle, so it is let go before the handle is dropped.
    ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return sizes.size() == 3; }));
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>(3, 1600096)));
  // The stream starts on a key frame and has no gaps, so there is nothing to ask for.
  EXPECT_EQ(requests.load(), 0);
  std::this_thread::sleep_for(100ms);  // the thread sees the closed channel and ends
}

}  // namespace
}  // namespace tovra::video
