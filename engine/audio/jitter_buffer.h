#pragma once
// One remote audio stream's jitter buffer: Opus packets in by sequence
// number, 10 ms blocks of decoded audio out, with loss concealment, forward
// error correction, gap skipping, backlog trimming and catch-up.
//
// Thread: not thread-safe; every call runs with the owning Mixer's mutex held
// (the network task pushes, the audio thread pulls, the call status reads).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/sample_queue.h"

struct OpusDecoder;

namespace tovra::audio {

struct Mixer;

// Counters the call status reads.
struct JitterStats {
  std::uint64_t received = 0;     // packets handed to insert
  std::uint64_t late = 0;         // dropped: their sequence was already past
  std::uint64_t lost = 0;         // skipped, trimmed, or missing when due while others were queued
  std::uint64_t concealed = 0;    // 20 ms frames made by packet-loss concealment
  std::uint64_t fec_rebuilt = 0;  // missing packets rebuilt from the next one's FEC
  float jitter_ms = 0.0f;         // the smoothed jitter after the last insert
  std::uint32_t target_ms = 0;    // target depth × 20 ms
};

class JitterBuffer {
 public:
  // Packets carry 20 ms: 960 samples per channel.
  static constexpr std::size_t kPacketFrames = 960;
  static constexpr std::size_t kMaxPackets = 64;
  // Bit 0 of a packet's flags: it opens a talk spurt.
  static constexpr std::uint8_t kFlagSpurtStart = 1;

  // channels: 1 for a microphone, 2 for screen sound. `now` is the creation
  // time (the first catch-up is measured from it). An Opus decoder that
  // cannot be created is logged once (warn, "tovra_engine::audio"); the buffer
  // then works as usual and every packet decodes as 20 ms of silence.
  JitterBuffer(int channels, Instant now);
  ~JitterBuffer();
  JitterBuffer(JitterBuffer&&) noexcept;
  JitterBuffer& operator=(JitterBuffer&&) noexcept;
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  // The network task's entry: finds the stream (session, kind) in the mixer,
  // creating it on its first packet (2 channels for kind 3, screen sound,
  // else 1), then inserts the packet. The mixer must be locked.
  static void push(Mixer& mixer, std::uint32_t session, std::uint8_t kind, std::uint32_t seq,
                   std::uint8_t flags, std::span<const std::uint8_t> payload, Instant now);

  // Queues one packet (a payload already stored under seq is replaced) and
  // updates the jitter estimate. A packet behind the playout point counts as
  // late and is dropped; beyond 64 queued packets the oldest go.
  void insert(std::uint32_t seq, std::uint8_t flags, std::span<const std::uint8_t> payload,
              Instant now);

  // Takes channels × 480 samples into out (out.size() must be at least that).
  // True with a full block; also true once with the zero-padded tail when
  // playout has stopped; false when nothing is ready (out untouched).
  bool pull(std::span<float> out, Instant now);

  int channels() const { return channels_; }
  bool playing() const { return playing_; }
  const JitterStats& stats() const { return stats_; }
  // Level of the last full block pulled, dBFS (-100 at first).
  float level_db() const { return level_db_; }
  // When a received packet was last decoded (not FEC, not concealment).
  std::optional<Instant> last_decoded_at() const { return last_decoded_at_; }
  std::size_t queued_packets() const { return packets_.size(); }
  // Decoded samples (all channels) waiting to be pulled.
  std::size_t decoded_samples() const { return decoded_.size(); }
  // Target depth in packets: clamp(ceil(jitter × 3 / 20) + 1, 2, 10).
  std::uint32_t target_depth() const;

 private:
  enum class DecodeMode { Normal, Fec };
  bool next_packet(Instant now);
  void decode(const std::vector<std::uint8_t>* payload, DecodeMode mode);

  SampleQueue decoded_;
  std::vector<float> pcm_;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder_;
  int channels_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> packets_;
  bool playing_ = false;
  std::optional<std::uint32_t> next_seq_;
  std::optional<Instant> buffering_since_;
  Instant last_catch_up_;
  std::optional<std::pair<Instant, std::uint32_t>> last_arrival_;
  std::optional<Instant> last_decoded_at_;
  float jitter_ = 0.0f;
  std::uint32_t misses_ = 0;
  float level_db_ = kSilenceDb;
  JitterStats stats_;
};

}  // namespace tovra::audio
