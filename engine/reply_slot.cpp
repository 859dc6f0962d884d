/*
 * Both ends share one state under a mutex. The sender sets `closed` once, with or without an
 * event, and then wakes the receiver, which rechecks that state after each wake-up. Destroying
 * either end tells the other through the same flags.
 */
#include "engine/reply_slot.h"

#include <mutex>

#include "engine/async_queue.h"

namespace tovra::lib {
namespace detail {

struct ReplyState {
  explicit ReplyState(asio::any_io_executor executor) : wake(std::move(executor)) {}
  Wake wake;
  std::mutex mu;  // guards the three below
  std::optional<Event> event;
  bool closed = false;         // answered or dropped: no further answer
  bool receiver_gone = false;  // nobody will take the answer
};

}  // namespace detail

ReplyPair make_reply_slot(asio::any_io_executor executor) {
  auto state = std::make_shared<detail::ReplyState>(std::move(executor));
  return ReplyPair{ReplySender(state), ReplyReceiver(state)};
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    // The slot held until now moves into `old`, whose destructor closes it; otherwise its receiver
    // would wait on with no sender left.
    ReplySender old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplySender::~ReplySender() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
  }
  state_->wake.notify();
}

bool ReplySender::send(Event event) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    // Set even when the receiver has gone, so the destructor later finds nothing to close.
    state_->closed = true;
    if (state_->receiver_gone) return false;
    state_->event = std::move(event);
  }
  state_->wake.notify();
  return true;
}

ReplyReceiver::~ReplyReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->receiver_gone = true;
  state_->event.reset();
}

asio::awaitable<std::optional<Event>> ReplyReceiver::wait() {
  if (!state_) co_return std::nullopt;
  for (;;) {
    {
      std::lock_guard lock(state_->mu);
      // Looked at before `closed`, since an answer sets both and would otherwise be lost.
      if (state_->event) {
        auto ev = std::move(state_->event);
        state_->event.reset();
        co_return ev;
      }
      if (state_->closed) co_return std::nullopt;
    }
    co_await state_->wake.wait();
  }
}

std::optional<Event> ReplyReceiver::try_take() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  auto ev = std::move(state_->event);
  // A moved-from optional still counts as filled; without the reset a second call would return an
  // emptied event.
  state_->event.reset();
  return ev;
}

}  // namespace tovra::lib
