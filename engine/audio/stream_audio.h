#pragma once
// Screen-share sound: the thread "tovra-stream-audio" that makes 48 kHz
// stereo sound, cuts it into 20 ms blocks, leaves out long silences, encodes
// each block with Opus and hands the packets to the screen-sound sink (track
// kind 3). Only the synthetic two-tone source exists; the system's or one
// process's sound is not available yet.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "proto/result.h"

namespace tovra::audio::stream {

// What to capture. Logged as SystemExceptSelf, Process(pid) or Synthetic.
struct StreamAudioSource {
  enum class Tag : std::uint8_t { SystemExceptSelf = 0, Process = 1, Synthetic = 2 };
  Tag tag = Tag::Synthetic;
  std::uint32_t pid = 0;  // Process only
};
std::string describe(const StreamAudioSource& source);

// sink(kind 3, flag, Opus packet) on the capture thread; the flag is 1 on the
// first packet after a pause. Call's screen-sound sink has this shape.
using StreamSink = std::function<void(std::uint8_t kind, std::uint8_t flag, std::span<const std::uint8_t> packet)>;

inline constexpr std::size_t kStreamBlockFrames = 960;                   // 20 ms
inline constexpr std::size_t kStreamBlockSamples = kStreamBlockFrames * 2;  // interleaved stereo
inline constexpr std::size_t kStreamPacketLimit = 1000;                  // bytes

// The encoder's bit rate for a requested kbit/s: clamped to 32..256, in bit/s.
std::int32_t stream_bitrate(std::uint32_t kbps);

// The synthetic source's stereo frame n: 0.15 × sin(2π × 523.25 × t) left and
// 0.15 × sin(2π × 784 × t) right, t = n / 48000, in single precision.
std::pair<float, float> synthetic_frame(std::uint64_t n);

// The quiet rule: a block whose peak is below 0.0001 is quiet. Quiet blocks
// go out (flag 0) until 20 in a row have, then nothing; a sounding block
// after 21 or more quiet ones (or first of all) carries flag 1.
class QuietGate {
 public:
  // The flag to send the block with, or nothing to skip it.
  std::optional<std::uint8_t> admit(std::span<const float> block);

 private:
  std::uint32_t quiet_ = 21;  // as after a long pause: the first sound is a burst start
};

// A running capture. Releasing it sets the stop flag and leaves the thread to
// end by itself after the packet in hand (within about 5 ms); it is not
// waited for.
class StreamCapture {
 public:
  StreamCapture(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint64_t>> packets,
                std::shared_ptr<std::mutex> error_mutex, std::shared_ptr<std::optional<std::string>> error,
                std::thread thread);
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  ~StreamCapture();

  std::uint64_t packets() const { return packets_->load(); }
  // The capture's trouble, if any (the call status shows the sound as
  // working while there is none). Thread: any.
  std::optional<std::string> error() const;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<std::uint64_t>> packets_;
  std::shared_ptr<std::mutex> error_mutex_;  // guards *error_; taken alone
  std::shared_ptr<std::optional<std::string>> error_;
  std::thread thread_;
};

// Starts the thread and waits until it reports (at most 4 s). Errors: "sharing
// sound isn't available on this system yet" (any source but Synthetic), "the
// system didn't start audio capture in time", "couldn't start the stream
// audio thread: {}", or the failed Opus call.
Result<std::unique_ptr<StreamCapture>> start_capture_thread(StreamAudioSource source, std::uint32_t kbps,
                                                            StreamSink sink);

}  // namespace tovra::audio::stream
