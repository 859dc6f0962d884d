#pragma once
// The receiving side of one watched video track: packets back into sequence
// order, a short wait for stragglers, key-frame requests when the picture
// cannot go on, decoding, and the newest picture handed on.
//
// `ReorderDecoder` is the logic, free of threads and clocks (callers pass
// `now`); the decoder thread "tovra-video-dec" runs it over a channel.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "proto/result.h"
#include "engine/video/frame_convert.h"

namespace tovra::video {

using DecoderClock = std::chrono::steady_clock;

// One received packet of the track.
struct DecoderInput {
  std::vector<std::uint8_t> payload;  // one H.264 access unit
  DecoderClock::time_point arrival;
  std::uint32_t seq = 0;
  bool key = false;
};

// A packet waits at most this long for a missing earlier one.
inline constexpr std::chrono::milliseconds kGapWait{120};
// ...and no longer than until this many packets are buffered.
inline constexpr std::size_t kGapPackets = 9;
// Key-frame requests go out at most this often.
inline constexpr std::chrono::milliseconds kKeyRequestGap{500};

class ReorderDecoder {
 public:
  using Decode = std::function<Result<std::optional<RgbaPicture>>(std::span<const std::uint8_t>)>;
  using Output = std::function<void(RgbaPicture)>;
  using RequestKey = std::function<void()>;

  // Starts waiting for a key frame, with the last request 10 s before `start`
  // so the first one goes out at once.
  ReorderDecoder(Decode decode, Output output, RequestKey request_key, DecoderClock::time_point start);

  // Buffers one packet (a later duplicate replaces a buffered one; one older
  // than the next expected, once decoding began, is dropped).
  void receive(DecoderInput input);
  // Decodes what the buffer allows at `now`.
  void process(DecoderClock::time_point now);

  bool waiting_for_key() const { return waiting_for_key_; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  void request_key(DecoderClock::time_point now);

  Decode decode_;
  Output output_;
  RequestKey request_key_;
  std::map<std::uint32_t, DecoderInput> buffer_;
  std::uint32_t next_ = 0;
  bool synced_ = false;
  bool waiting_for_key_ = true;
  DecoderClock::time_point last_request_;
};

// The channel between the stream receiver and one decoder thread.
class DecoderChannel {
 public:
  void push(DecoderInput input);
  void close();
  // Waits up to `wait` for a first message, then takes all queued ones.
  // Nothing and `closed` set once the channel is closed and drained.
  std::vector<DecoderInput> take(std::chrono::milliseconds wait, bool& closed);

 private:
  std::mutex mutex_;  // guards the two below; taken alone
  std::condition_variable ready_;
  std::deque<DecoderInput> items_;
  bool closed_ = false;
};

// The handle a receiver keeps. Dropping it closes the channel; the thread
// notices within 30 ms, releases its decoder and ends (nobody joins it).
class DecoderHandle {
 public:
  explicit DecoderHandle(std::shared_ptr<DecoderChannel> channel) : channel_(std::move(channel)) {}
  DecoderHandle(DecoderHandle&&) = default;
  DecoderHandle& operator=(DecoderHandle&&) = default;
  ~DecoderHandle() {
    if (channel_) channel_->close();
  }
  // Stamps the arrival time and queues the packet; never blocks. Thread: any.
  void push_packet(std::uint32_t seq, bool key, std::vector<std::uint8_t> payload) const;

 private:
  std::shared_ptr<DecoderChannel> channel_;
};

// Starts "tovra-video-dec" for one track. `output` receives each picture
// (the frame registry's sink); `request_key` asks the publisher for a key
// frame and must not block. A decoder that cannot be created logs "video
// decoder unavailable: {}" and the thread ends: the track shows no picture.
// Error only when the thread cannot be started.
Result<DecoderHandle> spawn_decoder(ReorderDecoder::Output output, ReorderDecoder::RequestKey request_key);

}  // namespace tovra::video
