#pragma once
// The voice-isolation model as the program carries it: a gzip-compressed tar
// archive compiled into the program, read in memory (never extracted) by
// exact entry names. It holds the signal format (`tmp/export/config.ini`,
// section [df]) and the enhancer's parameters (`tmp/export/enhancer.ini`).
//
// The model is a statistical speech enhancer: it lowers steady background
// noise band by band; it does not tell the user's voice from other voices.
#include <cstdint>
#include <span>
#include <string>

#include "proto/result.h"

namespace tovra::audio::dfn {

// The [df] section; every value must be exactly the one below.
struct DfConfig {
  int sr = 48000;
  int fft_size = 960;
  int hop_size = 480;
  int nb_erb = 32;
  int nb_df = 96;
  int df_order = 5;
  int df_lookahead = 2;
  int lsnr_min = -15;
  int lsnr_max = 35;
};

// The [enhancer] section of enhancer.ini.
struct EnhancerParams {
  float noise_smoothing = 0.9f;      // 0 … 1
  float speech_margin_db = 6.0f;     // 0 … 40
  float noise_rise_db_per_s = 1.5f;  // 0 … 60
  float snr_smoothing = 0.96f;       // 0 … 1
  int erb_min_width = 2;             // 1 … 15
};

// A loaded model: plain values, copied freely.
struct Model {
  DfConfig df;
  EnhancerParams enhancer;
};

inline constexpr const char* kConfigEntry = "tmp/export/config.ini";
inline constexpr const char* kEnhancerEntry = "tmp/export/enhancer.ini";
// Largest entry read; a bigger one marks the archive as damaged.
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The archive built into the program.
std::span<const std::uint8_t> builtin_archive();

// Reads a model from archive bytes. Errors name the fault: "reading the
// archive: {libarchive text}", "the archive is not gzip-compressed", "{entry}
// is missing", "{entry} is larger than 65536 bytes", "{entry} appears
// twice", "{entry}: line {n} is not 'key = value'", "{entry}: [{section}]
// {key} is missing", "{entry}: [df] {key} is {v}, expected {w}",
// "{entry}: [enhancer] {key} is out of range ({v})". Any thread.
Result<Model> load_model(std::span<const std::uint8_t> archive);

}  // namespace tovra::audio::dfn
