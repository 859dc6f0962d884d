/*
 * Reduces steady background noise in mono audio, one 480-sample hop at a time. Each hop is joined
 * to the previous one, windowed and transformed; the power of each band is compared with a running
 * noise estimate to get a gain, and the scaled spectrum is transformed back and overlap-added.
 * Noise, gains and last SNRs carry over between hops, so hops must be fed in order, with one
 * instance per audio stream. Instances come from create, which also prepares the transform.
 */
#include "engine/audio/enhancer.h"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tovra::audio::dfn {
namespace {

// FFTW's planner is not thread-safe; execution of a plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

double erb_rate(double hz) { return 9.265 * std::log(1.0 + hz / (24.7 * 9.265)); }
double erb_rate_to_hz(double erb) { return (std::exp(erb / 9.265) - 1.0) * 24.7 * 9.265; }

}  // namespace

// Owns the FFTW buffers and plans. Null members are allowed, so a half-finished create cleans up
// here too. Destroying plans needs the planner lock as well.
struct Enhancer::Fft {
  float* time = nullptr;
  fftwf_complex* freq = nullptr;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  ~Fft() {
    std::lock_guard lock(planner_mutex());
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
    fftwf_free(time);
    fftwf_free(freq);
  }
};

// Places the edges evenly on the ERB scale and then widens narrow bands. Bins are 50 Hz apart, so
// with a width of 2 the first edge falls near 36 Hz, rounds to bin 1 and is pushed to 2. Widths up
// to 15 fit, as 32 × 15 = 480 of the 481 bins.
std::array<std::size_t, Enhancer::kBands + 1> erb_band_edges(int min_width) {
  std::array<std::size_t, Enhancer::kBands + 1> edges{};
  const auto width = std::size_t(std::max(min_width, 1));
  const double top = erb_rate(24000.0);
  const double bin_hz = 48000.0 / double(Enhancer::kFft);
  edges[0] = 0;
  for (std::size_t k = 1; k < Enhancer::kBands; ++k) {
    auto bin = std::size_t(std::lround(erb_rate_to_hz(top * double(k) / double(Enhancer::kBands)) / bin_hz));
    // Leave room for the bands still to come.
    std::size_t latest = Enhancer::kBins - (Enhancer::kBands - k) * width;
    edges[k] = std::min(std::max(bin, edges[k - 1] + width), latest);
  }
  edges[Enhancer::kBands] = Enhancer::kBins;
  return edges;
}

// The attenuation limit is an amplitude factor, hence the division by 20: 100 dB gives 0.00001.
// The noise rise is a power factor per 10 ms hop, hence the division by 10: 3 dB/s gives about
// 1.007.
Enhancer::Enhancer(const Model& model, const RuntimeParams& params)
    : model_(model),
      params_(params),
      fft_(std::make_unique<Fft>()),
      edges_(erb_band_edges(model.enhancer.erb_min_width)),
      window_(kFft),
      previous_(kHop, 0.0f),
      overlap_(kHop, 0.0f),
      gain_floor_(std::pow(10.0f, -params.atten_lim_db / 20.0f)),
      noise_rise_(std::pow(10.0f, model.enhancer.noise_rise_db_per_s * float(kHop) / 48000.0f / 10.0f)) {
  // Square-root periodic Hann: analysis × synthesis sums to one at 50 % overlap.
  for (std::size_t i = 0; i < kFft; ++i) {
    window_[i] = float(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(kFft))));
  }
  gain_.fill(1.0f);
}

Enhancer::~Enhancer() = default;

Result<std::unique_ptr<Enhancer>> Enhancer::create(const Model& model, const RuntimeParams& params) {
  if (params.channels != 1) {
    return make_error(fmt::format("voice isolation takes 1 channel, not {}", params.channels));
  }
  std::unique_ptr<Enhancer> e(new Enhancer(model, params));
  Fft& f = *e->fft_;
  f.time = fftwf_alloc_real(kFft);
  f.freq = fftwf_alloc_complex(kBins);
  if (f.time == nullptr || f.freq == nullptr) return make_error("the FFT could not be planned");
  {
    std::lock_guard lock(planner_mutex());
    f.forward = fftwf_plan_dft_r2c_1d(int(kFft), f.time, f.freq, FFTW_ESTIMATE);
    f.inverse = fftwf_plan_dft_c2r_1d(int(kFft), f.freq, f.time, FFTW_ESTIMATE);
  }
  // Checked after the lock's scope has closed, because returning an error destroys the Fft, which
  // takes the same mutex.
  if (f.forward == nullptr || f.inverse == nullptr) return make_error("the FFT could not be planned");
  return e;
}

Result<float> Enhancer::process(std::span<const float, kHop> in, std::span<float, kHop> out) {
  // Runs before any state changes: one NaN would otherwise stay in the noise estimate and spoil
  // later hops.
  for (float s : in) {
    if (!std::isfinite(s)) return make_error("the input holds a sample that is not a finite number");
  }
  Fft& f = *fft_;
  for (std::size_t i = 0; i < kHop; ++i) {
    f.time[i] = previous_[i] * window_[i];
    f.time[kHop + i] = in[i] * window_[kHop + i];
  }
  // The input is not read after this, so `in` and `out` may be the same buffer.
  std::copy(in.begin(), in.end(), previous_.begin());
  fftwf_execute(f.forward);

  const EnhancerParams& p = model_.enhancer;
  const float margin = std::pow(10.0f, p.speech_margin_db / 10.0f);
  double kept_power = 0.0, noise_power = 0.0;
  std::array<float, kBands> power{};
  for (std::size_t b = 0; b < kBands; ++b) {
    double sum = 0.0;
    for (std::size_t k = edges_[b]; k < edges_[b + 1]; ++k) {
      sum += double(f.freq[k][0]) * f.freq[k][0] + double(f.freq[k][1]) * f.freq[k][1];
    }
    // The lower bound keeps the division by the noise defined during digital silence.
    power[b] = std::max(float(sum / double(edges_[b + 1] - edges_[b])), 1e-12f);
  }
  // The first hop serves as the noise estimate, so its SNR is 1, the excess is 0 and the band
  // gains come out at the floor.
  if (!primed_) {
    noise_ = power;
    primed_ = true;
  }
  for (std::size_t b = 0; b < kBands; ++b) {
    // gain_ and last_snr_ still hold the last hop's values here. With smoothing 0.9, gain 0.5,
    // last SNR 8 and a new SNR of 5, prior is 0.9 × 0.25 × 8 + 0.1 × 4 = 2.2 and the gain 2.2 /
    // 3.2 = 0.69.
    float snr_post = power[b] / noise_[b];
    // Decision-directed a-priori SNR: the last hop's clean estimate blended
    // with this hop's excess over the noise.
    float prior = p.snr_smoothing * gain_[b] * gain_[b] * last_snr_[b] +
                  (1.0f - p.snr_smoothing) * std::max(snr_post - 1.0f, 0.0f);
    gain_[b] = std::max(prior / (1.0f + prior), gain_floor_);
    last_snr_[b] = snr_post;
    std::size_t width = edges_[b + 1] - edges_[b];
    // Band power is a mean per bin, so the width turns it back into a sum. Both sums use the noise
    // estimate from before the update below.
    kept_power += double(gain_[b]) * gain_[b] * power[b] * double(width);
    noise_power += double(noise_[b]) * double(width);
    // Follow the noise while the band holds only noise; creep up slowly under
    // a louder steady sound, so a sound that never stops becomes background.
    if (snr_post < margin) {
      noise_[b] = p.noise_smoothing * noise_[b] + (1.0f - p.noise_smoothing) * power[b];
    } else {
      noise_[b] = std::min(noise_[b] * noise_rise_, power[b]);
    }
  }
  float lsnr = float(10.0 * std::log10(kept_power / std::max(noise_power, 1e-20) + 1e-20));
  lsnr = std::clamp(lsnr, float(model_.df.lsnr_min), float(model_.df.lsnr_max));
  // Overwrites the stored gains, so the choice also feeds the next hop's prior.
  if (lsnr < params_.min_db_thresh) {
    gain_.fill(gain_floor_);
  } else if (lsnr > params_.max_db_erb_thresh) {
    gain_.fill(1.0f);
  }

  for (std::size_t b = 0; b < kBands; ++b) {
    for (std::size_t k = edges_[b]; k < edges_[b + 1]; ++k) {
      // Real and imaginary parts get the same factor, which leaves the phase as it was.
      f.freq[k][0] *= gain_[b];
      f.freq[k][1] *= gain_[b];
    }
  }
  fftwf_execute(f.inverse);
  // FFTW does not normalise, so a forward and inverse pair multiplies by 960.
  const float scale = 1.0f / float(kFft);
  for (std::size_t i = 0; i < kHop; ++i) {
    // Adds the tail of the last window to the head of this one, then stores the new tail. After
    // the first hop that tail is still zero.
    out[i] = overlap_[i] + f.time[i] * scale * window_[i];
    overlap_[i] = f.time[kHop + i] * scale * window_[kHop + i];
  }
  return lsnr;
}

}  // namespace tovra::audio::dfn
