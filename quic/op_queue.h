#pragma once
// Internal: asynchronous operations of the QUIC layer as coroutine awaitables.
//
// Every operation on an endpoint or connection is a poll function run on the
// owner's strand: it either yields its value at once or stays pending in the
// owner's OpQueue and is polled again whenever the owner's state changes
// (packets read, credit granted, connection ended). The caller's coroutine may
// run on any executor; it resumes there with the value. Cancellation (for
// example through asio's awaitable operators with a timer) is posted to the
// strand, so it is safe from any thread.
//
// "The strand" is the owner's serial executor: an Asio strand, or on a shard
// its one-thread event loop itself, where posts need no strand's queue and
// an operation started on that thread is polled there and then.
#include <asio.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "proto/result.h"

namespace tovra::quic::detail {

// An endpoint's serial executor: a strand, or a loop that one thread runs.
using Strand = asio::any_io_executor;

// What a pending operation's answer depends on, so that an owner polls only
// the operations a change may concern (a packet of acknowledgements alone
// need not poll the readers). The owner's end polls every one.
namespace wants {
inline constexpr std::uint8_t receiving = 1;  // data, FIN or reset received; streams opened; datagrams in
inline constexpr std::uint8_t sending = 2;    // acknowledgements, FIN sent, a sending side shut or closed
inline constexpr std::uint8_t other = 4;      // the handshake, credit to open streams, anything else
inline constexpr std::uint8_t end = 8;        // the owner's end only
inline constexpr std::uint8_t any = 15;
}  // namespace wants

class PendingOp {
 public:
  explicit PendingOp(std::uint64_t id, std::uint8_t wants = wants::any) : id_(id), wants_(wants) {}
  virtual ~PendingOp() = default;
  // Runs the poll function; true when the operation completed.
  virtual bool poll() = 0;
  // Completes the operation with an error.
  virtual void fail(const Error& error) = 0;
  std::uint64_t id() const { return id_; }
  std::uint8_t wants() const { return wants_; }

 private:
  std::uint64_t id_;
  std::uint8_t wants_;
};

// Pending operations of one owner. Strand only. What each depends on is
// kept beside it, and the union of all of it in front, so a change that
// concerns none of them touches no operation (each its own allocation,
// cold by then).
class OpQueue {
 public:
  void add(std::unique_ptr<PendingOp> op) {
    // Polled first even after fail_all: an operation that reports the end
    // itself (waiting for the close) completes with its own value.
    if (op->poll()) return;
    if (failed_) {
      op->fail(*failed_);
      return;
    }
    const std::uint8_t w = op->wants();
    wanted_ |= w;
    ops_.push_back(Entry{w, std::move(op)});
  }
  // Polls once every pending operation that depends on something in
  // `changed` (a set of wants bits).
  void poll_all(std::uint8_t changed = wants::any) {
    if (!(wanted_ & changed)) return;
    for (std::size_t i = 0; i < ops_.size();) {
      if ((ops_[i].wants & changed) && ops_[i].op->poll()) {
        ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    wanted_ = 0;
    for (const auto& e : ops_) wanted_ |= e.wants;
  }
  // Fails every pending operation and every later one with `error`.
  void fail_all(const Error& error) {
    failed_ = error;
    auto ops = std::move(ops_);
    ops_.clear();
    wanted_ = 0;
    for (auto& e : ops) e.op->fail(error);
  }
  void cancel(std::uint64_t id) {
    for (std::size_t i = 0; i < ops_.size(); ++i) {
      if (ops_[i].op->id() == id) {
        auto op = std::move(ops_[i].op);
        ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i));
        op->fail(make_error("operation cancelled"));
        return;
      }
    }
  }
  std::size_t size() const { return ops_.size(); }

 private:
  struct Entry {
    std::uint8_t wants;
    std::unique_ptr<PendingOp> op;
  };
  std::uint8_t wanted_ = 0;  // the union of the entries' wants
  std::vector<Entry> ops_;
  std::optional<Error> failed_;
};

inline std::uint64_t next_op_id() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

template <class T, class Poll, class Handler>
class OpImpl final : public PendingOp {
 public:
  OpImpl(std::uint64_t id, std::uint8_t wants, Strand strand, Poll poll, Handler handler, asio::cancellation_slot slot)
      : PendingOp(id, wants), strand_(std::move(strand)), poll_(std::move(poll)), handler_(std::move(handler)), slot_(slot),
        // The caller's context counts the operation as work while it is
        // pending: on a sharded endpoint it waits on another thread.
        home_(asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler_, strand_)),
                           asio::execution::outstanding_work.tracked)) {}

  bool poll() override {
    std::optional<T> value = poll_();
    if (!value) return false;
    complete(std::move(*value));
    return true;
  }
  void fail(const Error& error) override { complete(T(error)); }

 private:
  void complete(T value) {
    asio::post(home_, [h = std::move(handler_), v = std::move(value), slot = slot_]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(h)(std::move(v));
    });
    home_ = asio::any_io_executor();
  }

  Strand strand_;
  Poll poll_;
  Handler handler_;
  asio::cancellation_slot slot_;
  asio::any_io_executor home_;
};

// Starts an operation of `owner` (which has strand() and ops()). `poll` runs
// on the strand and returns std::optional<T>; T is a Result or Status.
// `depends`: the wants bits of what its answer depends on. `sends`: the
// operation queues bytes to send (a write, a stream's end), which the owner
// may send as the operation starts.
template <class T, class Owner, class Poll>
asio::awaitable<T> async_op(std::shared_ptr<Owner> owner, Poll poll, std::uint8_t depends = wants::any,
                            bool sends = false) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [owner = std::move(owner), poll = std::move(poll), depends, sends](auto handler) mutable {
        using H = decltype(handler);
        std::uint64_t id = next_op_id();
        asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          std::weak_ptr<Owner> weak = owner;
          slot.assign([weak, id](asio::cancellation_type) {
            // To wherever the owner is then (a connection may have moved
            // to another shard).
            if (auto o = weak.lock()) o->post_to_strand([o, id] { o->ops().cancel(id); });
          });
        }
        // Dispatched: a caller already on the owner's thread (a writer on
        // its connection's shard) is polled at once instead of a hand-off
        // to its own loop; the completion is still posted, so the caller
        // never resumes inside the owner's work.
        auto* o = owner.get();
        o->dispatch_to_strand([owner = std::move(owner), id, depends, sends, slot, poll = std::move(poll),
                               handler = std::move(handler)]() mutable {
          // What a sending operation queues may leave as it ends rather
          // than after the work queued behind it (the owner decides when).
          if constexpr (requires { owner->application_op(sends); }) {
            const auto scope = owner->application_op(sends);
            owner->ops().add(std::make_unique<OpImpl<T, Poll, H>>(id, depends, owner->strand(), std::move(poll),
                                                                   std::move(handler), slot));
          } else {
            owner->ops().add(std::make_unique<OpImpl<T, Poll, H>>(id, depends, owner->strand(), std::move(poll),
                                                                   std::move(handler), slot));
          }
        });
      },
      asio::use_awaitable);
}

}  // namespace tovra::quic::detail
