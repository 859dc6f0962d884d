/*
 * Passes requests in order through a queue that both ends share under its mutex. Each end marks
 * itself gone when dropped: the receiver's mark makes send refuse, the sender's wakes a waiting
 * take.
 */
#include "engine/audio/cue_channel.h"

namespace tovra::sfx {

CueSender& CueSender::operator=(CueSender&& other) noexcept {
  if (this != &other) {
    // Closes the channel held so far; otherwise its receiver would go on waiting for a sender that
    // no longer exists.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

CueSender::~CueSender() { close(); }

void CueSender::close() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->sender_gone = true;
  }
  queue_->changed.notify_all();
  queue_.reset();
}

bool CueSender::send(SfxRequest request) {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return false;
    queue_->requests.push_back(std::move(request));
  }
  queue_->changed.notify_one();
  return true;
}

std::size_t CueSender::queued() const {
  if (!queue_) return 0;
  std::lock_guard lock(queue_->mutex);
  return queue_->requests.size();
}

CueReceiver::~CueReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->requests.clear();
}

CueReceiver::Taken CueReceiver::take(SfxRequest& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait_for(lock, wait,
                           [&] { return !queue_->requests.empty() || queue_->sender_gone; });
  // Requests are checked before sender_gone: with two queued at closing, take returns Request
  // twice and then Closed.
  if (!queue_->requests.empty()) {
    out = std::move(queue_->requests.front());
    queue_->requests.pop_front();
    return Taken::Request;
  }
  return queue_->sender_gone ? Taken::Closed : Taken::Nothing;
}

std::pair<CueSender, CueReceiver> make_cue_channel() {
  auto queue = std::make_shared<detail::CueQueue>();
  return {CueSender(queue), CueReceiver(queue)};
}

}  // namespace tovra::sfx
