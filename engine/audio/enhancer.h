#pragma once
// The statistical speech enhancer behind voice isolation: a short-time
// Fourier transform (960-point windows, 480-sample hops, square-root Hann on
// both sides), 32 perceptual (ERB-spaced) bands with a noise estimate each,
// Wiener-style band gains from a decision-directed SNR, floored at the
// attenuation limit, and a local SNR from the kept and the noise power.
// Output lags input by one hop (10 ms).
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "engine/audio/isolation_model.h"
#include "proto/result.h"

namespace tovra::audio::dfn {

// How a stage runs the model.
struct RuntimeParams {
  int channels = 1;
  // Post-filter: off; its strength would be 0.02.
  bool post_filter = false;
  float post_filter_beta = 0.02f;
  // Largest attenuation of a band, dB.
  float atten_lim_db = 100.0f;
  // Hops whose local SNR is below the minimum get the largest attenuation;
  // above the band-gain maximum they pass untouched. At −100 / 100 every hop
  // is processed.
  float min_db_thresh = -100.0f;
  float max_db_erb_thresh = 100.0f;
  float max_db_df_thresh = 100.0f;
};

class Enhancer {
 public:
  static constexpr std::size_t kFft = 960;
  static constexpr std::size_t kHop = 480;
  static constexpr std::size_t kBins = kFft / 2 + 1;
  static constexpr std::size_t kBands = 32;

  // Errors: "voice isolation takes 1 channel, not {n}", "the FFT could not
  // be planned". Thread: any (FFT planning is serialised inside).
  static Result<std::unique_ptr<Enhancer>> create(const Model& model, const RuntimeParams& params);
  ~Enhancer();
  Enhancer(const Enhancer&) = delete;
  Enhancer& operator=(const Enhancer&) = delete;

  // One hop: 480 samples in, 480 enhanced samples out; the local SNR in dB
  // (lsnr_min … lsnr_max). Error: "the input holds a sample that is not a
  // finite number" (state untouched, out unchanged).
  Result<float> process(std::span<const float, kHop> in, std::span<float, kHop> out);

  // First bin of each band, and one past the last band.
  const std::array<std::size_t, kBands + 1>& band_edges() const { return edges_; }
  // The gains applied to each band in the last hop.
  const std::array<float, kBands>& band_gains() const { return gain_; }

 private:
  struct Fft;
  Enhancer(const Model& model, const RuntimeParams& params);

  Model model_;
  RuntimeParams params_;
  std::unique_ptr<Fft> fft_;
  std::array<std::size_t, kBands + 1> edges_{};
  std::vector<float> window_;
  std::vector<float> previous_;  // the last hop of input
  std::vector<float> overlap_;   // the second half of the last output window
  std::array<float, kBands> noise_{};
  std::array<float, kBands> gain_{};
  std::array<float, kBands> last_snr_{};  // posterior SNR of the last hop
  bool primed_ = false;
  float gain_floor_;
  float noise_rise_;
};

// The band layout: kBands + 1 bin edges, equal steps on the ERB scale over
// 0 … 24 kHz, every band at least `min_width` bins wide.
std::array<std::size_t, Enhancer::kBands + 1> erb_band_edges(int min_width);

}  // namespace tovra::audio::dfn
