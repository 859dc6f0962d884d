/*
 * Checks a cache that turns picture bytes into textures: get starts a decode on another thread and
 * answers Loading until a later get finds the entry Ready or Failed. Frame numbers are passed in
 * by hand, since entries are stamped with them and evicted by age. Several tests use a decoder
 * that makes frames without pixels, so hundreds of MiB can be counted without being allocated.
 * Waiting for a result means calling get again, as find only looks.
 */
#include "app/images/image_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <thread>

#include "app/images/testing/test_pictures.h"

namespace tovra::images {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// Zero-padded, so byte order is number order: k0099 sorts before k0100. The eviction test relies
// on it.
std::string fmt_key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%04d", i);
  return buf;
}

// Ids rise from 1 and are not reused. release drops an id from live_ only, so sizes_ and names_
// still tell what was once uploaded. There is no lock, so calls must not overlap.
class RecordingUploader : public TextureUploader {
 public:
  TextureId upload(const std::string& name, const RgbaImage& image) override {
    const TextureId id = next_++;
    live_[id] = name;
    sizes_[name] = {image.width, image.height};
    names_.push_back(name);
    return id;
  }
  void release(TextureId id) override { live_.erase(id); }

  std::map<TextureId, std::string> live_;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> sizes_;
  std::vector<std::string> names_;
  TextureId next_ = 1;
};

// A decoder that reads "W H N" from the bytes and returns N frames of W x H
// without pixels (the recorder never reads them), counting its jobs.
struct SizedDecoder {
  // Shared, so the counter lives as long as any copy of the decode function, and atomic because
  // jobs may run on several threads.
  std::shared_ptr<std::atomic<int>> jobs = std::make_shared<std::atomic<int>>(0);
  DecodeFn fn() const {
    auto counter = jobs;
    return [counter](ByteSpan b, std::uint32_t) -> Result<std::vector<DecodedFrame>> {
      // Raised before any work, so failed decodes count too, and reaching a count does not mean
      // that the result has arrived.
      ++*counter;
      std::string text(b.begin(), b.end());
      if (text == "fail") return make_error("broken picture");
      unsigned w = 0, h = 0, n = 0;
      std::sscanf(text.c_str(), "%u %u %u", &w, &h, &n);
      std::vector<DecodedFrame> frames;
      for (unsigned i = 0; i < n; ++i) frames.push_back({RgbaImage{w, h, {}}, 40ms});
      return frames;
    };
  }
};

SharedBytes text_bytes(const std::string& s) { return std::make_shared<const Bytes>(s.begin(), s.end()); }

// Calls get at `frame` until the key is no longer Loading (the stamp stays
// the same, so waiting changes nothing the test looks at).
const ImageEntry& settle(ImageCache& cache, std::uint64_t frame, const std::string& key) {
  for (int i = 0; i < 60000; ++i) {
    // Null bytes start no job. A key with no entry also reads as Loading, so settling an evicted
    // key would use up all 60000 turns and fail.
    const ImageEntry& e = cache.get(frame, key, nullptr, 256);
    if (!std::holds_alternative<ImageLoading>(e)) return e;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << key << " stayed loading";
  return cache.get(frame, key, nullptr, 256);
}

bool all_settled(const ImageCache& cache, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    // A key with no entry counts as settled, so evicted keys do not hold up the wait.
    const ImageEntry* e = cache.find(k);
    if (e && std::holds_alternative<ImageLoading>(*e)) return false;
  }
  return true;
}

void settle_all(ImageCache& cache, std::uint64_t frame, const std::vector<std::string>& keys) {
  for (int i = 0; i < 60000 && !all_settled(cache, keys); ++i) {
    (void)cache.get(frame, keys.front(), nullptr, 256);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(all_settled(cache, keys));
}

TEST(ImageCache, RealPicturesBecomeNamedTextures) {
  RecordingUploader up;
  std::vector<std::chrono::milliseconds> repaints;
  ImageCache cache(up, [&](auto d) { repaints.push_back(d); });
  const SharedBytes png = std::make_shared<const Bytes>(test::png_file(test::solid(400, 300, {9, 9, 9, 255})));
  const SharedBytes gif = std::make_shared<const Bytes>(test::plain_gif(20, 10, 3, 4));
  const SharedBytes junk = text_bytes("definitely not a picture");

  EXPECT_TRUE(std::holds_alternative<ImageLoading>(cache.get(1, "av:1", png, 256)));
  ASSERT_FALSE(repaints.empty());
  // A get that finds its picture still loading asks for a repaint in 50 ms, so that a later frame
  // can pick up the result.
  EXPECT_EQ(repaints.back(), 50ms);
  (void)cache.get(1, "gif", gif, 480);
  (void)cache.get(1, "junk", junk, 480);

  const auto& still = std::get<ImageReady>(settle(cache, 1, "av:1")).image;
  EXPECT_EQ(still.width, 256.f);
  EXPECT_EQ(still.height, 192.f);
  EXPECT_EQ(still.total, 0ms);
  EXPECT_EQ(up.sizes_["av:1#0"], (std::pair<std::uint32_t, std::uint32_t>{256, 192}));

  const auto& anim = std::get<ImageReady>(settle(cache, 1, "gif")).image;
  EXPECT_EQ(anim.frames.size(), 3u);
  EXPECT_EQ(anim.total, 120ms);
  EXPECT_TRUE(up.sizes_.count("gif#2"));
  EXPECT_EQ(std::get<ImageFailed>(settle(cache, 1, "junk")).text, kUnsupportedText);
  // The still takes 196,608 bytes and the three GIF frames 2,400; the failed entry adds none.
  EXPECT_EQ(cache.estimated_bytes(), 256u * 192 * 4 + 20u * 10 * 4 * 3);
}

TEST(ImageCache, NoEntryWithoutBytesAndOneJobPerKey) {
  RecordingUploader up;
  SizedDecoder dec;
  ImageCache cache(up, nullptr, dec.fn());
  EXPECT_TRUE(std::holds_alternative<ImageLoading>(cache.get(1, "k", nullptr, 256)));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find("k"), nullptr);
  const SharedBytes b = text_bytes("4 4 1");
  for (int i = 0; i < 5; ++i) (void)cache.get(1, "k", b, 256);
  (void)settle(cache, 1, "k");
  for (int i = 0; i < 5; ++i) (void)cache.get(2, "k", b, 64);  // another side gets the same entry
  EXPECT_EQ(dec.jobs->load(), 1);
  EXPECT_EQ(cache.size(), 1u);

  (void)cache.get(2, "bad", text_bytes("fail"), 256);
  EXPECT_EQ(std::get<ImageFailed>(settle(cache, 2, "bad")).text, "broken picture");
  (void)cache.get(3, "none", text_bytes("4 4 0"), 256);
  // A decode that succeeds with no frames is stored as a failure, so drawing code is not handed a
  // picture without a texture.
  EXPECT_EQ(std::get<ImageFailed>(settle(cache, 3, "none")).text, "empty image");
  (void)cache.get(4, "bad", text_bytes("fail"), 256);
  EXPECT_EQ(dec.jobs->load(), 3) << "a failed entry is not retried";
}

TEST(ImageCache, EntriesDrawnEveryFrameStayAndStoppedOnesGoInStampKeyOrder) {
  RecordingUploader up;
  SizedDecoder dec;
  ImageCache cache(up, nullptr, dec.fn());
  std::vector<std::string> keys;
  for (int i = 0; i < 1501; ++i) keys.push_back(fmt_key(i));
  const SharedBytes b = text_bytes("2 2 1");
  for (const auto& k : keys) (void)cache.get(1, k, b, 256);
  settle_all(cache, 1, keys);
  ASSERT_EQ(cache.size(), 1501u);
  for (std::uint64_t f = 2; f <= 6; ++f)
    for (const auto& k : keys) (void)cache.get(f, k, nullptr, 256);
  EXPECT_EQ(cache.size(), 1501u) << "everything drawn in every frame stays";

  // Keys 0..499 stop being drawn after frame 6; the rest go on.
  for (std::uint64_t f = 7; f <= 8; ++f) {
    for (std::size_t i = 500; i < keys.size(); ++i) (void)cache.get(f, keys[i], nullptr, 256);
    EXPECT_EQ(cache.size(), 1501u) << "not yet three frames back at " << f;
  }
  (void)cache.get(9, keys[700], nullptr, 256);
  // At frame 9 a stamp of 6 is three frames back and may go, while a stamp of 8 may not. Eviction
  // runs down to 1125 entries: 1501 - 1125 = 376 leave.
  EXPECT_EQ(cache.size(), 1125u);
  // 376 of the 500 went: all stamped 6, so the lowest keys by bytes first.
  for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ(cache.find(keys[i]) != nullptr, i >= 376) << keys[i];
  EXPECT_EQ(up.live_.size(), 1125u) << "evicted textures are released";
  EXPECT_EQ(cache.estimated_bytes(), 1125u * 16);
}

TEST(ImageCache, ByteBudgetEvictsDownTo384MiB) {
  RecordingUploader up;
  SizedDecoder dec;
  ImageCache cache(up, nullptr, dec.fn());
  std::vector<std::string> keys;
  // 129 pictures of 4 MiB: 516 MiB, above 512.
  for (int i = 0; i < 129; ++i) keys.push_back(fmt_key(i));
  const SharedBytes b = text_bytes("1024 1024 1");
  for (const auto& k : keys) (void)cache.get(1, k, b, 2048);
  settle_all(cache, 1, keys);
  EXPECT_EQ(cache.estimated_bytes(), 129ull << 22);
  (void)cache.get(3, keys[128], nullptr, 2048);
  EXPECT_EQ(cache.size(), 129u) << "two frames back is still protected";
  (void)cache.get(4, keys[128], nullptr, 2048);
  // Each picture is 1024 * 1024 * 4 bytes, or 1 << 22. Going down to 384 MiB leaves 96 of them, so
  // 33 leave.
  EXPECT_EQ(cache.estimated_bytes(), 96ull << 22);
  EXPECT_EQ(cache.size(), 96u);
  EXPECT_NE(cache.find(keys[128]), nullptr);
}

TEST(ImageCache, ResultForAnEvictedKeyRecreatesItAndReplacingNeverGoesBelowZero) {
  RecordingUploader up;
  std::latch gate(1);
  std::atomic<int> held{0};
  SizedDecoder plain;
  DecodeFn base = plain.fn();
  // Refers to gate, held and base, which are declared before the cache and so destroyed after it.
  DecodeFn fn = [&](ByteSpan b, std::uint32_t side) {
    if (std::string(b.begin(), b.end()) == "8 8 2") {
      ++held;
      gate.wait();
    }
    return base(b, side);
  };
  ImageCache cache(up, nullptr, fn);
  (void)cache.get(1, "A", text_bytes("8 8 2"), 256);  // sorts before every other key
  std::vector<std::string> keys;
  for (int i = 0; i < 1500; ++i) keys.push_back(fmt_key(i));
  const SharedBytes b = text_bytes("2 2 1");
  for (const auto& k : keys) (void)cache.get(1, k, b, 256);
  while (held.load() == 0) std::this_thread::sleep_for(1ms);
  (void)cache.get(5, keys[0], nullptr, 256);  // A is still loading; it is evicted first
  EXPECT_EQ(cache.find("A"), nullptr);
  (void)cache.get(5, "A", text_bytes("8 8 2"), 256);  // a second job for A
  // The latch stays open from here on, so both jobs for A get through, whether they already wait
  // or arrive later.
  gate.count_down();
  std::vector<std::string> just_a = {"A"};
  for (int i = 0; i < 60000; ++i) {
    (void)cache.get(5, keys[0], nullptr, 256);
    // 1500 small jobs plus two for A. The count rises when a decode starts, so results may still
    // be on their way; the settling below waits for A.
    if (plain.jobs->load() == 1502) break;
    std::this_thread::sleep_for(1ms);
  }
  settle_all(cache, 5, just_a);
  (void)cache.get(5, keys[0], nullptr, 256);
  ASSERT_TRUE(std::holds_alternative<ImageReady>(*cache.find("A")));
  // A counts its 512 bytes once though it was decoded twice; adding both results would give 1024.
  // Using size() keeps the check right however many small entries are left.
  EXPECT_EQ(cache.estimated_bytes(), (cache.size() - 1) * 16 + 8 * 8 * 4 * 2);
}

TEST(ImageCache, CurrentFrameWalksTheDelays) {
  ImageReady r;
  r.image.frames = {{11, 100ms}, {12, 50ms}, {13, 20ms}};
  r.image.total = 170ms;
  r.image.width = 10;
  r.image.height = 5;
  const ImageEntry e = r;
  struct Case {
    double t;
    TextureId tex;
    double next;
  } cases[] = {{0, 11, 0.1}, {0.12, 12, 0.03}, {0.16, 13, 0.01}, {0.17, 11, 0.1}, {1.7 + 0.05, 11, 0.05}};
  // Time wraps at the total of 170 ms. At 0.16 the first two frames have used 150 ms, so the third
  // is 10 ms in with 10 ms to go; 1.75 is ten full rounds plus 50 ms, back in the first frame.
  for (const Case& c : cases) {
    auto f = current_frame(e, c.t);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->texture, c.tex) << c.t;
    ASSERT_TRUE(f->next_change);
    EXPECT_NEAR(f->next_change->count(), c.next, 1e-9) << c.t;
    EXPECT_EQ(f->width, 10.f);
  }
  ImageReady still;
  still.image.frames = {{7, 0ms}};
  auto s = current_frame(ImageEntry{still}, 3.0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->texture, 7u);
  // A single frame never changes, so there is no next time to repaint for.
  EXPECT_FALSE(s->next_change);
  EXPECT_FALSE(current_frame(ImageEntry{ImageLoading{}}, 0));
  EXPECT_FALSE(current_frame(ImageEntry{ImageFailed{"x"}}, 0));
}

}  // namespace
}  // namespace tovra::images
