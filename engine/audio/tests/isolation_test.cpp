/*
 * Checks the voice isolation stage from its model archive up to the processed sound. Small
 * archives are built in memory, each with one defect, and loaded directly and through a ModelCell,
 * which runs its loader once and hands every caller the same result. IsolationStage::create takes
 * its model from such a cell, by default the shared one, and waits if a load is under way. The
 * remaining tests run 480-sample frames through a stage in place and look at which samples change,
 * what a bad sample does, and how noise and a tone come out.
 */
#include "engine/audio/isolation_stage.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "engine/audio/tests/test_support.h"

namespace tovra::audio::dfn {
namespace {

using namespace std::chrono_literals;

// The valid baseline that the damaged cases edit as text. They rely on the exact spelling
// "hop_size = 480" and on lsnr_max being the last key, so keep both when changing it.
const char* kGoodConfig =
    "[df]\nsr = 48000\nfft_size = 960\nhop_size = 480\nnb_erb = 32\nnb_df = 96\n"
    "df_order = 5\ndf_lookahead = 2\nlsnr_min = -15\nlsnr_max = 35\n";
const char* kGoodEnhancer =
    "[enhancer]\nnoise_smoothing = 0.9\nspeech_margin_db = 6\nnoise_rise_db_per_s = 1.5\n"
    "snr_smoothing = 0.96\nerb_min_width = 2\n";

// A tar archive (gzip-compressed unless `gzip` is false) of the given entries.
std::vector<std::uint8_t> make_archive(const std::vector<std::pair<std::string, std::string>>& entries,
                                       bool gzip = true) {
  // The archive is written into a fixed 1 MiB buffer, which is ample for these entries, and cut to
  // its real size at the end. Entries come as a list rather than a map so that one name can appear
  // twice.
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_gnutar(a);
  // The format and the filter have to be set before the archive is opened, because opening fixes
  // the chain that the data passes through.
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, body] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The tar header stores the size ahead of the data, so it must be known before the header is
    // written.
    archive_entry_set_size(e, la_int64_t(body.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the tar and flushes the compressor, so `used` isn't final until
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

TEST(IsolationModel, TheBuiltInArchiveLoads) {
  auto model = load_model(builtin_archive());
  ASSERT_TRUE(model) << model.message();
  EXPECT_EQ(model->df.hop_size, 480);
  EXPECT_FLOAT_EQ(model->enhancer.snr_smoothing, 0.96f);
  // The hand-made archive must load as well. This shows that the damaged ones below fail because
  // of their one change and not because of how they are built.
  EXPECT_TRUE(load_model(make_archive({{kConfigEntry, kGoodConfig}, {kEnhancerEntry, kGoodEnhancer}})));
}

// Each case is loaded twice over: directly, where the message names the exact cause, and through a
// cell, where callers get one general text and the cause goes to the log.
TEST(IsolationModel, DamagedArchivesFailWithTheirCauseAndTheCellCachesOneText) {
  auto builtin = builtin_archive();
  std::vector<std::uint8_t> truncated(builtin.begin(), builtin.begin() + std::ptrdiff_t(builtin.size() / 2));
  std::vector<std::uint8_t> scrambled(builtin.begin(), builtin.end());
  // Flips bits in every third byte but spares the first 20 and last 10 bytes. The data still looks
  // like gzip at the start, so the failure has to come from reading the compressed content.
  for (std::size_t i = 20; i < scrambled.size() - 10; i += 3) scrambled[i] ^= 0x5a;
  std::string hop256 = kGoodConfig;
  // 14 is the length of "hop_size = 480", so just that setting is replaced and the line break
  // after it stays.
  hop256.replace(hop256.find("hop_size = 480"), 14, "hop_size = 256");
  std::string no_lsnr = kGoodConfig;
  // Erases to the end of the text, which removes a single key because lsnr_max comes last.
  no_lsnr.erase(no_lsnr.find("lsnr_max"));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* cause;
  } cases[] = {
      {"truncated gzip", truncated, "reading the archive"},
      {"scrambled gzip", scrambled, "reading the archive"},
      {"not an archive", std::vector<std::uint8_t>(100, 7), "reading the archive"},
      {"missing entry", make_archive({{kConfigEntry, kGoodConfig}}), "tmp/export/enhancer.ini is missing"},
      {"hop 256", make_archive({{kConfigEntry, hop256}, {kEnhancerEntry, kGoodEnhancer}}),
       "[df] hop_size is 256, expected 480"},
      {"missing key", make_archive({{kConfigEntry, no_lsnr}, {kEnhancerEntry, kGoodEnhancer}}),
       "[df] lsnr_max is missing"},
      {"huge entry", make_archive({{kConfigEntry, std::string(70000, '#')}, {kEnhancerEntry, kGoodEnhancer}}),
       "larger than 65536 bytes"},
      {"twice", make_archive({{kConfigEntry, kGoodConfig}, {kConfigEntry, kGoodConfig}, {kEnhancerEntry, kGoodEnhancer}}),
       "appears twice"},
      {"plain tar", make_archive({{kConfigEntry, kGoodConfig}, {kEnhancerEntry, kGoodEnhancer}}, false),
       "not gzip-compressed"},
      {"bad parameter", make_archive({{kConfigEntry, kGoodConfig}, {kEnhancerEntry, "[enhancer]\nnoise_smoothing = 2\n"}}),
       "noise_smoothing is out of range"},
  };
  for (const auto& c : cases) {
    auto direct = load_model(c.bytes);
    ASSERT_FALSE(direct) << c.name;
    EXPECT_NE(direct.message().find(c.cause), std::string::npos) << c.name << ": " << direct.message();

    testing::LogCapture log("tovra_engine::audio::dfn");
    ModelCell cell([&] { return load_model(c.bytes); });
    // Two rounds of get and create make four requests to one cell. The load count and the log
    // count of 1 below show that a failure is remembered just as a success would be.
    for (int i = 0; i < 2; ++i) {
      auto got = cell.get();
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.message(), "the voice isolation model is damaged");
      auto stage = IsolationStage::create(cell);
      ASSERT_FALSE(stage);
      EXPECT_EQ(stage.message(), "the voice isolation model is damaged");
    }
    EXPECT_EQ(cell.loads(), 1) << c.name;  // never retried
    EXPECT_EQ(log.count_containing(c.cause), 1u) << c.name;
  }
}

TEST(IsolationStage, TwoStagesReadTheArchiveOnceAndEachLogsReady) {
  testing::LogCapture log("tovra_engine::audio::dfn");
  auto a = IsolationStage::create();
  auto b = IsolationStage::create();
  ASSERT_TRUE(a) << a.message();
  ASSERT_TRUE(b) << b.message();
  // The shared cell serves the whole process, so the count stays at 1 even if other tests have
  // already made stages. The ready line belongs to each stage, hence two of them.
  EXPECT_EQ(shared_cell().loads(), 1);
  EXPECT_EQ(log.count_containing("info voice isolation model ready in "), 2u);
}

TEST(IsolationStage, AStageMadeDuringALoadWaitsForIt) {
  testing::LogCapture log("tovra_engine::audio::dfn");
  // Two promises put the load under the test's control: `entered` reports that the loader is
  // running, and `release` holds it there. A second load would fail at set_value, since a promise
  // can be set once.
  std::promise<void> entered, release;
  auto release_future = release.get_future();
  ModelCell cell([&]() -> Result<Model> {
    entered.set_value();
    release_future.wait();
    return load_model(builtin_archive());
  });
  // This has to return while the loader is still blocked; otherwise the test would never reach the
  // line that releases it.
  start_model_load(cell);
  // Waiting here makes sure that create meets a load in progress rather than starting one itself.
  entered.get_future().wait();
  std::string outcome;
  std::atomic<bool> done{false}, began{false};
  std::thread maker([&] {
    began = true;
    auto made = IsolationStage::create(cell);
    outcome = made ? "made" : made.message();
    done = true;
  });
  while (!began) std::this_thread::sleep_for(1ms);
  // Gives a create that doesn't wait the time to finish and be caught. It also sets the delay that
  // the logged time must reflect: 150 ms slept, at least 100 expected.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done.load());  // blocked on the load
  release.set_value();
  // The join also makes it safe to read `outcome`, a plain string written by the other thread.
  maker.join();
  ASSERT_EQ(outcome, "made");
  EXPECT_EQ(cell.loads(), 1);
  auto lines = log.lines();
  ASSERT_EQ(log.count_containing("voice isolation model ready in "), 1u);
  for (const auto& l : lines) {
    auto at = l.find("ready in ");
    if (at != std::string::npos) {
      // "ready in " is 9 characters long, so the number starts right after it, and stoi stops at
      // the first character that isn't a digit.
      EXPECT_GE(std::stoi(l.substr(at + 9)), 100) << l;  // the wait counts
    }
  }
}

// A stage may be given fewer samples than the frame holds. The tail is filled with 42, far from
// any noise value, so a write past the first 200 samples would show.
TEST(IsolationStage, ProcessTouchesOnlyTheFirstNSamples) {
  auto stage = IsolationStage::create();
  ASSERT_TRUE(stage);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> frame(480);
  // Twenty full hops first, so the short call meets a stage that already has sound in its history.
  for (int hop = 0; hop < 20; ++hop) {
    for (float& s : frame) s = noise(rng);
    stage->process(frame, 480);
  }
  for (std::size_t i = 0; i < 480; ++i) frame[i] = i < 200 ? noise(rng) : 42.0f;
  auto input = frame;
  stage->process(frame, 200);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < 200; ++i) changed += frame[i] != input[i];
  // Not all 200 are required to differ, because a processed sample may happen to equal its input.
  EXPECT_GT(changed, 150u);
  for (std::size_t i = 200; i < 480; ++i) ASSERT_EQ(frame[i], 42.0f) << i;

  for (std::size_t i = 0; i < 480; ++i) frame[i] = noise(rng);
  input = frame;
  // A full frame after a short one must be processed over its whole length again, so the short
  // call leaves no lasting limit behind.
  stage->process(frame, 480);
  changed = 0;
  for (std::size_t i = 0; i < 480; ++i) changed += frame[i] != input[i];
  EXPECT_GT(changed, 400u);
}

// One NaN must cost no more than its own hop: the frame comes back as it was, the result is 0 and
// the cause is logged.
TEST(IsolationStage, AFailedHopPassesTheFrameAndLogs) {
  testing::LogCapture log("tovra_engine::audio::dfn");
  auto stage = IsolationStage::create();
  ASSERT_TRUE(stage);
  std::vector<float> frame(480, 0.01f);
  frame[17] = std::nanf("");
  auto input = frame;
  EXPECT_EQ(stage->process(frame, 480), 0.0f);
  for (std::size_t i = 0; i < 480; ++i) {
    // NaN never compares equal, not even to itself, so this index is left out and checked with
    // isnan.
    if (i != 17) {
      ASSERT_EQ(frame[i], input[i]);
    }
  }
  EXPECT_TRUE(std::isnan(frame[17]));
  EXPECT_EQ(log.count_containing("warning voice isolation: the input holds a sample that is not a finite number"), 1u);
  // The next good hop is processed normally.
  std::fill(frame.begin(), frame.end(), 0.01f);
  // Finite output here shows that the NaN didn't get into the state carried between hops, where it
  // would spoil everything after it.
  stage->process(frame, 480);
  for (float s : frame) ASSERT_TRUE(std::isfinite(s));
}

// Power of `x` in the band lo … hi Hz, by a plain DFT over whole windows.
double band_power(const std::vector<float>& x, double lo, double hi) {
  // 960 samples at 48 kHz give bins 50 Hz apart, hence the division by 50: 950 to 1050 Hz are bins
  // 19 to 21. The sum isn't normalised, so results are useful as ratios between signals of equal
  // length. Samples after the last whole window are ignored.
  const std::size_t n = 960;
  double total = 0;
  for (std::size_t start = 0; start + n <= x.size(); start += n) {
    for (std::size_t k = std::size_t(lo / 50); k <= std::size_t(hi / 50); ++k) {
      double re = 0, im = 0;
      for (std::size_t i = 0; i < n; ++i) {
        double w = 2 * M_PI * double(k) * double(i) / double(n);
        re += x[start + i] * std::cos(w);
        im -= x[start + i] * std::sin(w);
      }
      total += re * re + im * im;
    }
  }
  return total;
}

// 1 s of white noise, then 1 s of a 1 kHz tone in the same noise: the bands
// that hold only noise drop by 10 dB or more, the tone stays, and the local
// SNR is higher with the tone than on noise alone.
TEST(IsolationStage, ReducesSteadyNoiseAndReportsTheLocalSnr) {
  auto stage = IsolationStage::create();
  ASSERT_TRUE(stage);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  std::vector<float> in, out;
  double lsnr_noise = 0, lsnr_tone = 0;
  std::vector<float> frame(480);
  for (int hop = 0; hop < 200; ++hop) {
    for (std::size_t i = 0; i < 480; ++i) {
      // The sample index runs on across hops, so the tone has no phase jump at frame borders that
      // would spread into other bands.
      std::size_t k = std::size_t(hop) * 480 + i;
      float tone = hop >= 100 ? 0.2f * std::sin(2.0f * float(M_PI) * 1000.0f * float(k) / 48000.0f) : 0.0f;
      frame[i] = noise(rng) + tone;
    }
    in.insert(in.end(), frame.begin(), frame.end());
    float lsnr = stage->process(frame, 480);
    EXPECT_GE(lsnr, -15.0f);
    EXPECT_LE(lsnr, 35.0f);
    out.insert(out.end(), frame.begin(), frame.end());
    // Each average covers 50 hops, with each hop adding a fiftieth. The half second before each
    // one is left out so that the estimate can settle after the start and after the tone comes in.
    if (hop >= 50 && hop < 100) lsnr_noise += lsnr / 50;
    if (hop >= 150) lsnr_tone += lsnr / 50;
  }
  EXPECT_GT(lsnr_tone, lsnr_noise + 10);
  // Compare the last half second; output lags input by one hop (480 samples).
  std::vector<float> in_tail(in.end() - 24000 - 480, in.end() - 480);
  std::vector<float> out_tail(out.end() - 24000, out.end());
  // 3 to 8 kHz lies well away from the 1 kHz tone, so this band holds noise alone. A drop of 10 dB
  // means a tenth of the power.
  double noise_drop = 10 * std::log10(band_power(in_tail, 3000, 8000) / band_power(out_tail, 3000, 8000));
  double tone_drop = 10 * std::log10(band_power(in_tail, 950, 1050) / band_power(out_tail, 950, 1050));
  EXPECT_GE(noise_drop, 10.0);
  // Taken as an absolute value, so the tone may be neither weakened nor boosted by 3 dB, about a
  // factor of two in power.
  EXPECT_LT(std::abs(tone_drop), 3.0);
}

}  // namespace
}  // namespace tovra::audio::dfn
