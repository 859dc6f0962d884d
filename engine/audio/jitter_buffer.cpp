/*
 * Smooths out network timing for Opus streams: packets are queued by sequence number and decoded
 * on demand into fixed blocks. push finds or creates the stream's buffer and insert updates the
 * jitter estimate and queues the packet; pull calls next_packet until a block is ready. next_seq_
 * names the packet due next, playing_ tells buffering from playout, and misses_ counts
 * concealments in a row. Both sides change these, and nothing here locks, so callers must not run
 * them at once.
 */
#include "engine/audio/jitter_buffer.h"

#include <opus.h>

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_log.h"
#include "engine/audio/mixer.h"

namespace tovra::audio {
namespace {

// The largest Opus frame: 120 ms per channel.
constexpr int kMaxOpusFrame = 5760;

// A null result is allowed: decode then produces silence, and the stream keeps its timing.
OpusDecoder* make_decoder(int channels) {
  int err = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(kSampleRate, channels, &err);
  if (err != OPUS_OK || dec == nullptr) {
    log_target("tovra_engine::audio")
        ->warn("opus decoder unavailable ({} channels): {}; the stream plays as silence", channels,
               opus_strerror(err));
    return nullptr;
  }
  return dec;
}

void free_decoder(OpusDecoder* dec) {
  if (dec != nullptr) opus_decoder_destroy(dec);
}

}  // namespace

JitterBuffer::JitterBuffer(int channels, Instant now)
    : decoded_(3840),
      pcm_(11'520),
      decoder_(make_decoder(channels), &free_decoder),
      channels_(channels),
      last_catch_up_(now) {}

JitterBuffer::~JitterBuffer() = default;
JitterBuffer::JitterBuffer(JitterBuffer&&) noexcept = default;
JitterBuffer& JitterBuffer::operator=(JitterBuffer&&) noexcept = default;

void JitterBuffer::push(Mixer& mixer, std::uint32_t session, std::uint8_t kind, std::uint32_t seq,
                        std::uint8_t flags, std::span<const std::uint8_t> payload, Instant now) {
  auto key = std::make_pair(session, kind);
  auto it = mixer.streams.find(key);
  if (it == mixer.streams.end()) {
    // The channel count is fixed when the first packet creates the stream: two for screen audio,
    // one for other kinds.
    it = mixer.streams.try_emplace(key, kind == kScreenAudioKind ? 2 : 1, now).first;
  }
  it->second.insert(seq, flags, payload, now);
}

std::uint32_t JitterBuffer::target_depth() const {
  // Three times the jitter, in 20 ms packets, plus one: a jitter of 10 ms gives ceil(1.5) + 1 = 3
  // packets. No jitter at all still gives 2, and the depth stops at 10.
  float t = std::ceil(jitter_ * 3.0f / 20.0f) + 1.0f;
  t = std::clamp(t, 2.0f, 10.0f);
  return t > 0.0f ? std::uint32_t(t) : 0u;
}

void JitterBuffer::insert(std::uint32_t seq, std::uint8_t flags,
                          std::span<const std::uint8_t> payload, Instant now) {
  stats_.received += 1;

  if (!last_arrival_) {
    // The first packet just sets the reference. Later, only packets with a higher number update
    // the estimate, so reordered ones and duplicates leave it alone.
    last_arrival_ = std::make_pair(now, seq);
  } else if (seq > last_arrival_->second) {
    // The sequence distance can span the whole 32-bit range: 64-bit keeps
    // 20 × distance exact.
    std::uint64_t dseq = std::uint64_t(seq) - std::uint64_t(last_arrival_->second);
    // Compares the real spacing with 20 ms per packet: two numbers further on after 55 ms gives 55
    // - 40 = 15, which moves the jitter from 0 to about 0.94.
    double d = elapsed_ms(last_arrival_->first, now) - 20.0 * double(dseq);
    // The cap limits what one long pause can add to 500 / 16, about 31 ms.
    float dev = float(std::min(std::abs(d), 500.0));
    jitter_ += (dev - jitter_) * 0.0625f;
    last_arrival_ = std::make_pair(now, seq);
  }

  if ((flags & kFlagSpurtStart) != 0 && packets_.empty() && misses_ > 0) {
    // A new talk spurt after playout ran dry: buffer afresh.
    playing_ = false;
    // Has to come before the late check: concealment moved next_seq_ on, so the new spurt's first
    // packet might otherwise count as late.
    next_seq_.reset();
  } else if (next_seq_ && seq < *next_seq_) {
    stats_.late += 1;
    return;
  }

  // A repeated sequence number replaces the queued payload.
  packets_.insert_or_assign(seq, std::vector<std::uint8_t>(payload.begin(), payload.end()));

  while (packets_.size() > kMaxPackets) {
    std::uint32_t oldest = packets_.begin()->first;
    packets_.erase(packets_.begin());
    // Moves playout past the dropped packet, so it isn't later treated as missing.
    if (next_seq_ && *next_seq_ <= oldest) next_seq_ = oldest + 1;
  }
  stats_.jitter_ms = jitter_;
}

bool JitterBuffer::pull(std::span<float> out, Instant now) {
  // out must hold at least this many samples. When pull returns false it has written nothing.
  const std::size_t want = std::size_t(channels_) * kFrameSamples;
  while (decoded_.size() < want) {
    if (!next_packet(now)) break;
  }
  if (decoded_.size() >= want) {
    auto block = out.first(want);
    decoded_.pop(block);
    // Measured on full blocks only; the flushed tail below leaves the level as it was.
    level_db_ = level_dbfs(block);
    return true;
  }
  if (decoded_.empty() || playing_) return false;
  // Playout has stopped: flush what is left, padded with silence.
  std::size_t tail = decoded_.size();
  decoded_.pop(out.first(tail));
  std::fill(out.begin() + std::ptrdiff_t(tail), out.begin() + std::ptrdiff_t(want), 0.0f);
  return true;
}

// Returns true after adding one packet's worth of audio, or false while there is nothing to play
// yet. The loop repeats only after a catch-up drop.
bool JitterBuffer::next_packet(Instant now) {
  for (;;) {
    const std::uint32_t target = target_depth();
    if (!playing_) {
      if (packets_.empty()) {
        buffering_since_.reset();
        return false;
      }
      if (!buffering_since_) buffering_since_ = now;
      // With a target of 3, playout starts at three packets or after 60 ms of waiting. Without the
      // time limit a spurt of a single packet would never play.
      if (packets_.size() < target && elapsed_ms(*buffering_since_, now) < double(target) * 20.0) {
        return false;
      }
      playing_ = true;
      buffering_since_.reset();
      next_seq_ = packets_.begin()->first;
      misses_ = 0;
    }
    if (!next_seq_) return false;

    // Trim a backlog far beyond the target.
    if (packets_.size() > std::size_t(target) + 25) {
      while (packets_.size() > std::size_t(target) + 2) packets_.erase(packets_.begin());
      // With a target of 3, more than 28 queued packets are cut to 5. The max keeps playout from
      // stepping back, and the whole cut counts as one loss.
      next_seq_ = std::max(*next_seq_, packets_.begin()->first);
      stats_.lost += 1;
    }

    // Skip a gap longer than concealment should bridge.
    if (!packets_.empty() && !packets_.contains(*next_seq_) &&
        std::uint64_t(packets_.begin()->first) > std::uint64_t(*next_seq_) + 4) {
      // If 100 is due and the queue starts at 105, playout jumps there; at 104 it fills the gap
      // packet by packet. The 64-bit sum cannot wrap near the top of the range.
      next_seq_ = packets_.begin()->first;
      stats_.lost += 1;
    }

    // Catch up: drop one packet now and then while the queue runs long.
    std::size_t excess = packets_.size() > target ? packets_.size() - target : 0;
    // With a target of 3, 12 queued packets allow a drop every 40 ms or so and 7 to 11 every 400
    // ms; below that, -1 turns dropping off.
    double limit_ms = excess >= 9 ? 40.0 : excess >= 4 ? 400.0 : -1.0;
    if (limit_ms >= 0.0 && elapsed_ms(last_catch_up_, now) > limit_ms) {
      // The packet due may itself be missing; then nothing is erased and the gap is simply
      // skipped.
      packets_.erase(*next_seq_);
      *next_seq_ += 1;
      last_catch_up_ = now;
      continue;
    }

    auto it = packets_.find(*next_seq_);
    if (it != packets_.end()) {
      // Decoded before the erase, because the pointer leads into the map entry.
      decode(&it->second, DecodeMode::Normal);
      packets_.erase(it);
      misses_ = 0;
      last_decoded_at_ = now;
    } else if (auto following = packets_.find(*next_seq_ + 1); following != packets_.end()) {
      // Rebuild the missing packet from the next one's redundancy; the next
      // packet stays queued for its own turn.
      decode(&following->second, DecodeMode::Fec);
      stats_.fec_rebuilt += 1;
      stats_.lost += 1;
      misses_ = 0;
    } else {
      decode(nullptr, DecodeMode::Normal);
      stats_.concealed += 1;
      misses_ += 1;
      if (misses_ >= 5 && packets_.empty()) {
        // Five concealments in a row with an empty queue end the playout. The last one still
        // counts as audio, hence true, and the next packet starts buffering again.
        playing_ = false;
        next_seq_.reset();
        stats_.target_ms = target * 20;
        return true;
      }
      // Counts a loss once per run of misses, and only when later packets prove a gap; a queue
      // that has run dry isn't counted.
      if (!packets_.empty() && misses_ == 1) stats_.lost += 1;
    }
    *next_seq_ += 1;
    stats_.target_ms = target * 20;
    return true;
  }
}

void JitterBuffer::decode(const std::vector<std::uint8_t>* payload, DecodeMode mode) {
  int frames = -1;
  if (decoder_) {
    if (payload == nullptr) {
      // Opus takes a null payload as a lost packet and needs the exact length to fill, as does the
      // redundancy decode below. A normal packet carries its own length, so that call offers the
      // full buffer.
      frames = opus_decode_float(decoder_.get(), nullptr, 0, pcm_.data(), int(kPacketFrames), 0);
    } else if (mode == DecodeMode::Fec) {
      frames = opus_decode_float(decoder_.get(), payload->data(), opus_int32(payload->size()),
                                 pcm_.data(), int(kPacketFrames), 1);
    } else {
      frames = opus_decode_float(decoder_.get(), payload->data(), opus_int32(payload->size()),
                                 pcm_.data(), kMaxOpusFrame, 0);
    }
  }
  if (frames < 0) {
    // A missing decoder or a failed decode still adds one packet of silence, so pull always gets
    // its samples.
    decoded_.push_zeros(std::size_t(channels_) * kPacketFrames);
    return;
  }
  // Opus returns samples per channel, so the interleaved length is that times the channels.
  decoded_.push(std::span<const float>(pcm_.data(), std::size_t(frames) * std::size_t(channels_)));
}

}  // namespace tovra::audio
