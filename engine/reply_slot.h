#pragma once
// The one-shot reply slot of a queued request: the session task answers it
// at most once with an Event; the requester awaits it on the runtime.
//
// The sending side answers with send(); dropping it unanswered closes the
// slot, and the receiving side then yields none.
#include <asio.hpp>

#include <memory>
#include <optional>

#include "proto/event.h"

namespace tovra::lib {

namespace detail {
struct ReplyState;
}

struct ReplyPair;

class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  // Closes the slot when it was never answered.
  ~ReplySender();

  // Answers the slot; false when it was answered already or the receiving
  // side has gone (the event is dropped). Thread: any.
  bool send(Event event);
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend ReplyPair make_reply_slot(asio::any_io_executor executor);
  explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ~ReplyReceiver();

  // Waits for the answer; none when the slot closed without one. Once only.
  asio::awaitable<std::optional<Event>> wait();
  // The answer when it is there already (tests, synchronous callers).
  std::optional<Event> try_take();

 private:
  friend ReplyPair make_reply_slot(asio::any_io_executor executor);
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

struct ReplyPair {
  ReplySender sender;
  ReplyReceiver receiver;
};

// A new slot whose waiting side resumes on `executor`.
ReplyPair make_reply_slot(asio::any_io_executor executor);

}  // namespace tovra::lib
