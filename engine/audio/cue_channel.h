#pragma once
// The unbounded channel that carries sound requests to the "sfx" thread.
// The sending end is move-only; dropping it closes the channel, and the
// receiver ends once the queued requests are taken.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/audio/sound_cues.h"

namespace tovra::sfx {

// One sound to play: the cue, the output device (none = the system default)
// and the volume factor (the sound_volume setting).
struct SfxRequest {
  SoundCue cue = SoundCue::NewMessage;
  std::optional<std::string> device;
  float volume = 1.0f;
};

namespace detail {
struct CueQueue {
  std::mutex mutex;  // guards everything below; taken alone
  std::condition_variable changed;
  std::deque<SfxRequest> requests;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class CueSender {
 public:
  explicit CueSender(std::shared_ptr<detail::CueQueue> queue) : queue_(std::move(queue)) {}
  CueSender(CueSender&&) noexcept = default;
  CueSender& operator=(CueSender&& other) noexcept;
  CueSender(const CueSender&) = delete;
  CueSender& operator=(const CueSender&) = delete;
  ~CueSender();

  // Queues a request; false (and the request dropped) when the receiving
  // thread has ended. Never blocks beyond the queue's mutex. Thread: any.
  bool send(SfxRequest request);
  // Requests not yet taken by the receiver.
  std::size_t queued() const;

 private:
  void close();
  std::shared_ptr<detail::CueQueue> queue_;
};

class CueReceiver {
 public:
  enum class Taken { Request, Nothing, Closed };

  explicit CueReceiver(std::shared_ptr<detail::CueQueue> queue) : queue_(std::move(queue)) {}
  CueReceiver(CueReceiver&&) noexcept = default;
  CueReceiver(const CueReceiver&) = delete;
  CueReceiver& operator=(const CueReceiver&) = delete;
  ~CueReceiver();

  // Takes the oldest request, waiting up to `wait` for one (0 polls).
  // Closed once the sender is gone and nothing is left.
  Taken take(SfxRequest& out, std::chrono::milliseconds wait);

 private:
  std::shared_ptr<detail::CueQueue> queue_;
};

std::pair<CueSender, CueReceiver> make_cue_channel();

}  // namespace tovra::sfx
