// The device layer over the scripted backend (formats, layouts, rates,
// health, fallback) and over ALSA's "null" and "file" PCMs.
#include "engine/audio/device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/audio/device_convert.h"
#include "engine/audio/fake_backend.h"
#include "test_support.h"

namespace tovra::audio {
namespace {

using namespace std::chrono_literals;
using testing::at_ms;

// Builds a device description for the scripted backend, usable in both directions unless told
// otherwise. The display name is the id plus " name", so "builtin" becomes "builtin name". Tests
// below compare against that exact text, so changing the suffix breaks them.
FakeDevice fake(std::string id, StreamConfig config, bool input = true, bool output = true) {
  FakeDevice d;
  d.id = std::move(id);
  // Built from d.id because the parameter has already been moved from.
  d.name = d.id + " name";
  d.config = config;
  d.input = input;
  d.output = output;
  return d;
}

// Feeds `frames` frames of one value per channel in the buffer's own format.
template <class T>
void feed_frames(FakeBackend& backend, const std::string& id, std::vector<T> frame, std::size_t frames) {
  // Repeats the frame back to back, which gives interleaved samples: {0.5, 0.3} fed twice becomes
  // 0.5, 0.3, 0.5, 0.3.
  std::vector<T> samples;
  for (std::size_t i = 0; i < frames; ++i) samples.insert(samples.end(), frame.begin(), frame.end());
  // The format tag follows from the element type, so it can't disagree with the bytes. U16 is the
  // final fallback, so a T outside the five types handled here would be tagged U16 too.
  SampleFormat format = std::is_same_v<T, float>           ? SampleFormat::F32
                        : std::is_same_v<T, double>        ? SampleFormat::F64
                        : std::is_same_v<T, std::int16_t>  ? SampleFormat::S16
                        : std::is_same_v<T, std::int32_t>  ? SampleFormat::S32
                                                           : SampleFormat::U16;
  // The length is counted in samples, not frames: 480 stereo frames pass 960. The buffer points
  // into the local vector, so it must not be used after this call returns.
  backend.feed(id, SampleBuffer{format, samples.data(), samples.size()});
}

// Each check opens its own microphone, feeds one constant in the device's format and expects the
// same level back as float. The microphone goes away when the lambda returns, which lets "u16" be
// opened a second time with an empty history.
TEST(DeviceFormats, MicrophoneReadsEveryFormatAsFloat) {
  FakeBackend backend;
  backend.add(fake("f32", {48'000, 1, SampleFormat::F32}));
  backend.add(fake("f64", {48'000, 1, SampleFormat::F64}));
  backend.add(fake("s16", {48'000, 1, SampleFormat::S16}));
  backend.add(fake("s32", {48'000, 1, SampleFormat::S32}));
  backend.add(fake("u16", {48'000, 1, SampleFormat::U16}));
  std::vector<float> frame(480);
  auto check = [&](const std::string& id, auto value, float expect) {
    SCOPED_TRACE(id);
    auto mic = device::build_microphone(backend, id);
    ASSERT_TRUE(mic) << mic.message();
    // 480 frames at 48 kHz are 10 ms, exactly one microphone frame. The first read therefore
    // succeeds and the read after it must find nothing left.
    feed_frames(backend, id, std::vector{value}, 480);
    ASSERT_TRUE(mic->read_frame(frame));
    EXPECT_FLOAT_EQ(frame[0], expect);
    EXPECT_FLOAT_EQ(frame[479], expect);
    EXPECT_FALSE(mic->read_frame(frame));
  };
  check("f32", 0.25f, 0.25f);
  check("f64", 0.25, 0.25f);
  // Signed formats divide by their full scale: 8192 / 32768 = 0.25, and for s32 2^29 / 2^31 =
  // 0.25.
  check("s16", std::int16_t(8192), 0.25f);
  check("s32", std::int32_t(1 << 29), 0.25f);
  // Unsigned samples are centred on 32768: (40960 - 32768) / 32768 = 0.25, while 32768 itself is
  // silence.
  check("u16", std::uint16_t(32768 + 8192), 0.25f);
  check("u16", std::uint16_t(32768), 0.0f);
}

TEST(DeviceFormats, SpeakerWritesEveryFormatAndItsSilence) {
  // x → device sample, and what an empty ring plays.
  EXPECT_EQ(device::to_s16(0.25f), 8192);
  // Values beyond full scale must clamp. A plain integer conversion would wrap or be undefined,
  // turning a loud peak into a click of the opposite sign.
  EXPECT_EQ(device::to_s16(1.5f), 32767);
  EXPECT_EQ(device::to_s16(-1.5f), -32768);
  EXPECT_EQ(device::to_s32(0.25f), 1 << 29);
  // 1.0 scales to 2147483648, one more than an int32 can hold, so even an input inside the nominal
  // range needs the clamp here.
  EXPECT_EQ(device::to_s32(1.0f), 2147483647);
  // Written as a subtraction because 2147483648 doesn't fit an int, so the minimum can't be
  // spelled as one negated int literal.
  EXPECT_EQ(device::to_s32(-2.0f), -2147483647 - 1);
  EXPECT_EQ(device::to_u16(0.25f), 32768 + 8192);
  EXPECT_EQ(device::to_u16(-1.0f), 0);

  FakeBackend backend;
  backend.add(fake("u16", {48'000, 2, SampleFormat::U16}));
  backend.add(fake("f64", {48'000, 2, SampleFormat::F64}));
  auto spk = device::build_speakers(backend, "u16");
  ASSERT_TRUE(spk) << spk.message();
  // 1,920 samples are 960 stereo frames. The fill value 7 is neither silence nor signal, so a
  // sample the callback failed to write would show up.
  std::vector<std::uint16_t> out(1'920, 7);
  backend.feed("u16", SampleBuffer{SampleFormat::U16, out.data(), out.size()});
  EXPECT_EQ(out[0], 32768);  // empty ring: silence
  EXPECT_EQ(out[1'919], 32768);
  // 960 interleaved floats are 480 stereo frames, half of what the next callback asks for. Samples
  // 0 to 959 must carry the signal and 960 onwards the u16 silence value, 32768, not 0.
  std::vector<float> block(960, 0.25f);
  spk->write_block(block);
  backend.feed("u16", SampleBuffer{SampleFormat::U16, out.data(), out.size()});
  EXPECT_EQ(out[0], 32768 + 8192);
  EXPECT_EQ(out[959], 32768 + 8192);
  EXPECT_EQ(out[960], 32768);  // the ring ran dry half way

  auto wide = device::build_speakers(backend, "f64");
  ASSERT_TRUE(wide);
  wide->write_block(block);
  // This request is exactly one block long, and the 9.0 fill shows that the callback really wrote
  // the converted value.
  std::vector<double> d(960, 9.0);
  backend.feed("f64", SampleBuffer{SampleFormat::F64, d.data(), d.size()});
  EXPECT_DOUBLE_EQ(d[0], 0.25);
  // A buffer of another format than the stream was built for is left alone.
  std::vector<float> wrong(4, 9.0f);
  backend.feed("f64", SampleBuffer{SampleFormat::F32, wrong.data(), wrong.size()});
  EXPECT_EQ(wrong[0], 9.0f);
}

// Two channels are folded to one by averaging: (0.5 + 0.3) / 2 = 0.4. The first and last samples
// are both checked, so a slip in the frame stride would be noticed across the 480 frames.
TEST(DeviceLayouts, StereoMicrophoneDeliversTheMeanOfEachFrame) {
  FakeBackend backend;
  backend.add(fake("stereo", {48'000, 2, SampleFormat::F32}));
  auto mic = device::build_microphone(backend, "stereo");
  ASSERT_TRUE(mic);
  feed_frames(backend, "stereo", std::vector{0.5f, 0.3f}, 480);
  std::vector<float> frame(480);
  ASSERT_TRUE(mic->read_frame(frame));
  EXPECT_NEAR(frame[0], 0.4f, 1e-6);
  EXPECT_NEAR(frame[479], 0.4f, 1e-6);
}

TEST(DeviceLayouts, MonoAndSixChannelOutputs) {
  FakeBackend backend;
  backend.add(fake("mono", {48'000, 1, SampleFormat::F32}));
  backend.add(fake("six", {48'000, 6, SampleFormat::F32}));
  std::vector<float> block;
  // 480 frames with left at 0.6 and right at 0.2. The different levels make a swapped, dropped or
  // averaged channel visible in the outputs below.
  for (int i = 0; i < 480; ++i) block.insert(block.end(), {0.6f, 0.2f});

  auto mono = device::build_speakers(backend, "mono");
  ASSERT_TRUE(mono);
  mono->write_block(block);
  // The backlog is counted in time, not samples: 480 frames at 48 kHz are 10 ms whatever the
  // device's channel count. It must be read before the feed, which drains the ring.
  EXPECT_NEAR(mono->backlog_ms(), 10.0, 1e-9);
  std::vector<float> out(480);
  backend.feed("mono", SampleBuffer{SampleFormat::F32, out.data(), out.size()});
  // A mono device gets the mean of left and right, (0.6 + 0.2) / 2 = 0.4.
  EXPECT_NEAR(out[0], 0.4f, 1e-6);
  EXPECT_NEAR(out[479], 0.4f, 1e-6);

  auto six = device::build_speakers(backend, "six");
  ASSERT_TRUE(six);
  six->write_block(block);
  // Prefilled with 9.0 so that the four extra channels have to be written as zeros; leaving them
  // alone would fail the comparison.
  std::vector<float> wide(480 * 6, 9.0f);
  backend.feed("six", SampleBuffer{SampleFormat::F32, wide.data(), wide.size()});
  // The first and last frames are compared whole. Left and right go to the first two channels and
  // the rest stay silent.
  for (int f : {0, 479})
    EXPECT_EQ(std::vector<float>(wide.begin() + f * 6, wide.begin() + f * 6 + 6),
              (std::vector<float>{0.6f, 0.2f, 0, 0, 0, 0}));
}

// Nothing drains the ring here, so it fills and stays full. Each block is 480 frames, or 10 ms, so
// 50 blocks reach the 24,000 samples that a mono ring holds at 48 kHz, and the last ten must be
// dropped without disturbing the backlog.
TEST(DeviceLayouts, FullPlaybackRingDropsWholeBlocks) {
  FakeBackend backend;
  backend.add(fake("mono", {48'000, 1, SampleFormat::F32}));
  auto spk = device::build_speakers(backend, "mono");
  ASSERT_TRUE(spk);
  std::vector<float> block(960, 0.1f);
  for (int i = 0; i < 60; ++i) spk->write_block(block);  // 600 ms into a 500 ms ring
  EXPECT_NEAR(spk->backlog_ms(), 500.0, 1e-9);
  EXPECT_EQ(spk->ring_capacity(), 24'000u);
}

// The device delivers 441 frames per 10 ms, which resample to 480 samples at 48 kHz. Reads return
// whole 480-sample frames, and what is left over waits for later input.
TEST(DeviceRates, A44kMicrophoneYieldsWhole480SampleFramesAndCutsAStall) {
  FakeBackend backend;
  backend.add(fake("cd", {44'100, 1, SampleFormat::F32}));
  auto mic = device::build_microphone(backend, "cd");
  ASSERT_TRUE(mic);
  std::vector<float> frame(480);
  int frames = 0;
  for (int period = 0; period < 100; ++period) {  // 1 s in 441-frame periods
    feed_frames(backend, "cd", std::vector{0.1f}, 441);
    while (mic->read_frame(frame)) ++frames;
  }
  // 48,000 samples less the filter's delay (16 input samples).
  EXPECT_GE(frames, 98);
  // 100 periods make 48,000 samples, or 100 frames at most. The 16 delayed input samples are about
  // 17 output samples, which leaves the last frame incomplete; the lower bound allows one frame
  // more of slack.
  EXPECT_LE(frames, 100);

  // The reader stalls 300 ms: only the newest 20 ms are left afterwards.
  for (int period = 0; period < 30; ++period) feed_frames(backend, "cd", std::vector{0.1f}, 441);
  // Thirty unread periods are about 14,400 samples at 48 kHz. The backlog is cut to 20 ms, which
  // is 960 samples or two frames, so a reader that resumes hears recent sound and not 300 ms of
  // old audio.
  int after = 0;
  while (mic->read_frame(frame)) ++after;
  EXPECT_EQ(after, 2);
}

// The backend is left empty, so every lookup fails. An id asks for that device and nullopt asks
// for the default, and each combination with a direction has its own wording.
TEST(DeviceOpen, FindErrorsByDirection) {
  FakeBackend backend;
  struct Case {
    Direction direction;
    std::optional<std::string> id;
    std::string error;
  } cases[] = {
      {Direction::Input, "nope", "the microphone chosen isn't there"},
      {Direction::Output, "nope", "the speakers chosen aren't there"},
      {Direction::Input, std::nullopt, "no microphone found"},
      {Direction::Output, std::nullopt, "no speakers or headphones found"},
  };
  for (const auto& c : cases) {
    auto found = device::find_device(backend, c.direction, c.id);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.message(), c.error);
  }
}

// Covers three ways a present device can fail to build: no configuration, a format with no
// conversion, and an error from the backend itself. The last must come through word for word,
// since it holds the only detail about the cause.
TEST(DeviceOpen, BuildErrors) {
  FakeBackend backend;
  auto none = fake("none", {});
  none.has_config = false;
  backend.add(none);
  backend.add(fake("u8", {48'000, 1, SampleFormat::U8}));
  auto broken = fake("broken", {});
  broken.build_error = "device is wedged";
  backend.add(broken);
  EXPECT_EQ(device::build_microphone(backend, "none").message(), "microphone has no usable format");
  EXPECT_EQ(device::build_speakers(backend, "none").message(), "speakers have no usable format");
  EXPECT_EQ(device::build_microphone(backend, "u8").message(), "unsupported microphone sample format u8");
  EXPECT_EQ(device::build_speakers(backend, "u8").message(), "unsupported speaker sample format u8");
  EXPECT_EQ(device::build_speakers(backend, "broken").message(), "device is wedged");
}

// The third argument of open_microphone decides whether a missing device may be replaced by the
// default. The test opens the same absent id both ways, then brings the device back and opens it
// again.
TEST(DeviceOpen, MissingChoiceFallsBackToTheDefaultAsASubstitute) {
  FakeBackend backend;
  backend.add(fake("usb", {}));
  backend.add(fake("builtin", {}));
  backend.set_default(Direction::Input, "builtin");
  // Marked as absent rather than left out, so that the same device can return later in the test.
  backend.edit("usb", [](FakeDevice& d) { d.present = false; });
  testing::LogCapture log("tovra_engine::audio::device");

  auto strict = device::open_microphone(backend, "usb", false, at_ms(0));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.message(), "the microphone chosen isn't there");

  auto mic = device::open_microphone(backend, "usb", true, at_ms(0));
  ASSERT_TRUE(mic) << mic.message();
  EXPECT_TRUE(mic->substitute);
  EXPECT_EQ(mic->name(), "builtin name");
  // The count covers both opens so far, so the strict failure must not have logged this warning.
  EXPECT_EQ(log.count_containing("warning microphone usb unavailable (the microphone chosen isn't there); using the "
                                 "default"),
            1u);

  backend.edit("usb", [](FakeDevice& d) { d.present = true; });
  // With the device present again, allowing the fallback must not matter: the chosen one is opened
  // and isn't marked as a substitute.
  auto chosen = device::open_microphone(backend, "usb", true, at_ms(0));
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(chosen->substitute);
}

// Time is passed in by the test, so the time-outs are checked to the millisecond without sleeping.
// The calls build on each other: check_health keeps its progress in the watch, so their order and
// times matter.
TEST(DeviceHealth, StallsFailuresAndNeverStarted) {
  FakeBackend backend;
  backend.add(fake("mic", {}));
  auto mic = device::open_microphone(backend, "mic", false, at_ms(0));
  ASSERT_TRUE(mic);
  // Taken by reference because check_health updates the watch between calls; a copy would leave
  // the stream's own watch unchanged.
  auto& watch = mic->watch();
  // Never called back: quiet until 3 s even with a 1 s time-out.
  EXPECT_EQ(device::check_health(watch, at_ms(2'999), 1s), std::nullopt);
  EXPECT_EQ(device::check_health(watch, at_ms(3'000), 1s), "it never started (3.0 s)");
  // Calls back once, then stops: reported after the time-out.
  backend.tick();
  // This check is the first to see the new callback, so the quiet period counts from 3,100 ms. At
  // 4,000 ms only 900 ms have passed, and at 4,100 ms the full second is reached and reported.
  EXPECT_EQ(device::check_health(watch, at_ms(3'100), 1s), std::nullopt);
  EXPECT_EQ(device::check_health(watch, at_ms(4'000), 1s), std::nullopt);
  EXPECT_EQ(device::check_health(watch, at_ms(4'100), 1s), "no sound went through for 1.0 s");

  backend.fail("mic", StreamErrorKind::DeviceNotAvailable, "unplugged");
  // The stall still holds at this moment, but a recorded failure comes first because its message
  // says more.
  EXPECT_EQ(device::check_health(watch, at_ms(4'100), 1s), "unplugged");
  // A non-fatal kind is only logged.
  auto other = device::open_microphone(backend, "mic", false, at_ms(0));
  ASSERT_TRUE(other);
  backend.fail("mic", StreamErrorKind::Xrun, "buffer overrun");
  other->watch().health->callbacks = 1;
  EXPECT_EQ(device::check_health(other->watch(), at_ms(10), 1s), std::nullopt);
  StreamHealth bare;
  bare.failed = true;
  // The health record lives on the stack, so the shared pointer gets a deleter that does nothing;
  // the default one would free a local variable. A failure without a message must still produce a
  // text.
  HealthWatch w{std::shared_ptr<StreamHealth>(&bare, [](StreamHealth*) {}), 0, at_ms(0)};
  EXPECT_EQ(device::check_health(w, at_ms(0), 1s), "it failed");
}

// A device that works both ways appears in both lists, and each list keeps the order in which
// devices were added. A device without a name still gets a label, so it can be shown and chosen.
TEST(DeviceList, SplitsByDirectionInSystemOrder) {
  FakeBackend backend;
  backend.add(fake("a", {}, true, false));
  auto b = fake("b", {}, true, true);
  b.name.reset();
  backend.add(b);
  backend.add(fake("c", {}, false, true));
  auto [inputs, outputs] = device::list_devices(backend);
  EXPECT_EQ(inputs, (std::vector<DeviceEntry>{{"a", "a name"}, {"b", "Unknown device"}}));
  EXPECT_EQ(outputs, (std::vector<DeviceEntry>{{"b", "Unknown device"}, {"c", "c name"}}));
}

// ALSA's "null" PCM: takes and gives samples at once, with no clock.
TEST(AlsaDevices, NullOpensRunsAndClosesBothWays) {
  auto backend = alsa_backend();
  auto [inputs, outputs] = device::list_devices(*backend);
  auto has_null = [](const std::vector<DeviceEntry>& list) {
    return std::any_of(list.begin(), list.end(), [](const DeviceEntry& e) { return e.id == "alsa:null"; });
  };
  EXPECT_TRUE(has_null(inputs));
  EXPECT_TRUE(has_null(outputs));

  auto mic = device::open_microphone(*backend, "alsa:null", false, Clock::now());
  ASSERT_TRUE(mic) << mic.message();
  auto spk = device::open_speakers(*backend, "alsa:null", false, Clock::now());
  ASSERT_TRUE(spk) << spk.message();
  // The display name comes from the system's ALSA setup, so the test asks for some name rather
  // than a fixed one.
  EXPECT_NE(mic->name(), "");
  std::vector<float> frame(480), block(960, 0.1f);
  int frames = 0;
  // The callbacks run against a real backend, so the loop polls; the deadline turns a stream that
  // never runs into a failed expectation instead of a hang.
  auto deadline = Clock::now() + 20s;
  // Both directions must make progress: five captured frames and five playback callbacks. Either
  // can get there first, so the loop serves both until the slower one is done.
  while ((frames < 5 || spk->watch().health->callbacks < 5) && Clock::now() < deadline) {
    while (mic->read_frame(frame)) ++frames;
    spk->write_block(block);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(frames, 5);
  // The null PCM captures silence, so the frame must have been overwritten with zeros.
  EXPECT_EQ(frame[0], 0.0f);
  EXPECT_GE(spk->watch().health->callbacks.load(), 5u);
  EXPECT_EQ(device::check_health(mic->watch(), Clock::now(), 1s), std::nullopt);
  EXPECT_FALSE(mic->watch().health->failed);
  // An id that ALSA doesn't know ends in the same message as a device that has been unplugged.
  EXPECT_EQ(device::open_microphone(*backend, "alsa:no-such-pcm", false, Clock::now()).message(),
            "the microphone chosen isn't there");
}

// The "file" PCM records what it is given: a block written through the layer
// arrives byte for byte (f32 stereo at 48 kHz needs no conversion).
TEST(AlsaDevices, FilePcmRecordsAWrittenBlockByteForByte) {
  // The process id and the clock make the directory unique, so test runs side by side don't write
  // to the same file.
  auto dir = std::filesystem::temp_directory_path() /
             ("tovra-alsa-file-" + std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  auto path = dir / "out.raw";
  auto backend = alsa_backend();
  // The path is quoted for ALSA's argument syntax, where commas separate arguments. "raw" stores
  // bare samples without a header, which lets the file be compared directly.
  std::string id = "alsa:file:'" + path.string() + "',raw";
  std::vector<float> block(960);
  for (int i = 0; i < 480; ++i) {
    // Cosines start at their peak, so the block opens with 0.5 and -0.25. The search for the first
    // non-zero sample depends on this; a sine would start with 0 and shift the match.
    block[2 * i] = 0.5f * std::cos(float(i) * 0.05f);
    block[2 * i + 1] = -0.25f * std::cos(float(i) * 0.03f);
  }
  {
    // The speakers live in an inner scope so that the stream is closed before the file is read.
    auto spk = device::open_speakers(*backend, id, false, Clock::now());
    ASSERT_TRUE(spk) << spk.message();
    // Another rate or channel count would bring in resampling or mixing, and a byte comparison
    // would then mean nothing, so the test stops here.
    ASSERT_EQ(spk->rate(), 48'000u);
    ASSERT_EQ(spk->channels(), 2);
    spk->write_block(block);
    auto deadline = Clock::now() + 20s;
    while (spk->backlog_ms() > 0.0 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    // A few more periods so the block is through the plugin before closing.
    auto count = spk->watch().health->callbacks.load();
    // An empty ring only means that the callback has taken the samples, not that they have reached
    // the file.
    while (spk->watch().health->callbacks.load() < count + 3 && Clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t n = bytes.size() / sizeof(float);
  std::vector<float> got(n);
  // Copied rather than cast, because a char buffer may not be read through a float pointer.
  std::memcpy(got.data(), bytes.data(), n * sizeof(float));
  // Callbacks that ran before the write have recorded silence, so the block starts at an unknown
  // offset, found by its first non-zero sample.
  auto first = std::find_if(got.begin(), got.end(), [](float x) { return x != 0.0f; });
  ASSERT_NE(first, got.end()) << "the block never reached the file";
  std::size_t at = std::size_t(first - got.begin());
  // An even offset means the block starts on a left sample; an odd one would mean the channels had
  // slipped.
  ASSERT_EQ(at % 2, 0u);
  // Guards the comparison below, which would otherwise read past the end of a short recording.
  ASSERT_GE(n - at, block.size());
  EXPECT_EQ(std::memcmp(got.data() + at, block.data(), block.size() * sizeof(float)), 0);
  // After the block there may be only silence, which rules out a repeated or leftover piece of it.
  EXPECT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(at + block.size()), got.end(), [](float x) { return x == 0.0f; }));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovra::audio
