#pragma once
// The decode worker "tovra-images" and its two unbounded channels: jobs go
// from the interface thread to the worker, results come back. One job is
// decoded at a time, in the order queued. The worker shares nothing with the
// interface thread but the channels and the reference-counted byte buffers,
// which it only reads.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/images/decode.h"
#include "app/images/picked_image.h"

namespace tovra::images {

struct DecodeJob {
  std::string key;
  SharedBytes bytes;
  std::uint32_t max_side = 0;
};

struct DecodeResult {
  std::string key;
  Result<std::vector<DecodedFrame>> outcome;
};

using DecodeFn = std::function<Result<std::vector<DecodedFrame>>(ByteSpan, std::uint32_t)>;

// One end-to-end unbounded channel; close() wakes every waiter and makes
// later sends fail.
template <class T>
class Channel {
 public:
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }
  // Waits for an item; nullopt once closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return pop_locked();
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  mutable std::mutex mutex_;  // guards items_ and closed_; no other lock is taken under it
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The body of "tovra-images": decodes each job and sends its result; ends
// when the request channel closes or the result channel is closed.
void worker_loop(Channel<DecodeJob>& requests, Channel<DecodeResult>& results, const DecodeFn& decode);

class ImageLoader {
 public:
  // Starts the worker; when the thread cannot start, jobs are accepted and
  // never answered.
  explicit ImageLoader(DecodeFn decode = decode_frames);
  // Closes both channels and waits for the job in progress.
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  bool send(DecodeJob job) { return requests_.send(std::move(job)); }
  std::optional<DecodeResult> try_receive() { return results_.try_receive(); }

 private:
  DecodeFn decode_;
  Channel<DecodeJob> requests_;
  Channel<DecodeResult> results_;
  std::thread worker_;
};

}  // namespace tovra::images
