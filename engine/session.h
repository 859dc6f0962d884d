#pragma once
// Server sessions as the rest of the engine sees them: the handle with its
// command queue and connection slot, the commands, the retry schedule and the
// injectable time limits of a session.
//
// One session task (server::run_session) runs per saved server; everything
// else talks to it only through a SessionHandle. The queue is unbounded and
// multi-producer: any thread may put commands through any copy of the handle;
// the session task is the only consumer, so the requests of one server are
// written in the order they were queued.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/async_queue.h"
#include "engine/file_transfer.h"
#include "engine/reply_slot.h"
#include "proto/event.h"
#include "proto/request.h"
#include "quic/connection.h"

namespace tovra {

// One element of a session's queue.
struct SessionCommand {
  // A request and, when its answer is awaited, the reply slot.
  struct Request {
    tovra::Request req;
    std::optional<lib::ReplySender> reply;
  };
  // Close the connection (code 0, "bye") and end the session.
  struct Close {};
  std::variant<Request, Close> value;
};

// The session's live connection: filled by the session after each login,
// emptied when that connection ends. File streams and call media take the
// connection from here.
struct ConnectionSlot {
  std::optional<quic::Connection> get() const {
    std::lock_guard lock(mu);
    return conn;
  }
  void set(std::optional<quic::Connection> c) {
    std::lock_guard lock(mu);
    conn = std::move(c);
  }
  mutable std::mutex mu;  // guards conn
  std::optional<quic::Connection> conn;
};

using CommandQueue = lib::AsyncQueue<SessionCommand>;

// The interface of one session. Copies share the queue and the slot. The
// queue's receiving side closes when the session task ends; dropping every
// handle closes its sending side, which the session takes as a close.
class SessionHandle {
 public:
  SessionHandle(std::string key, std::shared_ptr<CommandQueue> queue, std::shared_ptr<ConnectionSlot> connection,
                asio::any_io_executor executor);

  const std::string& key() const { return key_; }
  const std::shared_ptr<ConnectionSlot>& connection() const { return connection_; }

  // Queues `req` with a reply slot and returns the slot's receiving end.
  // When the session has ended the slot holds at once the `error` event
  // {internal, "not connected"}. Thread: any; never blocks.
  lib::ReplyReceiver request(tovra::Request req) const;
  // Queues `req` without a reply slot (id 0 on the wire); false when the
  // session has ended (callers ignore it). Thread: any.
  bool send(tovra::Request req) const;
  // Queues a close command; false when the session has ended. Thread: any.
  bool close() const;

 private:
  struct SenderToken;
  std::string key_;
  std::shared_ptr<CommandQueue> queue_;
  std::shared_ptr<SenderToken> token_;  // last copy gone: the sending side closes
  std::shared_ptr<ConnectionSlot> connection_;
  asio::any_io_executor executor_;
};

// The `error` event the engine itself answers with: code internal and a
// short lower-case message ("not connected", "connection lost", "not
// connected right now").
Event internal_error(std::string message);

// Time limits and the retry schedule of sessions; tests shorten them.
struct SessionTiming {
  std::chrono::milliseconds connect = std::chrono::seconds(10);  // handshake
  std::chrono::milliseconds hello = std::chrono::seconds(10);    // the greeting
  std::chrono::milliseconds ready = std::chrono::seconds(15);    // the login's answer
  std::chrono::milliseconds tick = std::chrono::seconds(2);      // round-trip and typing sweep
  std::chrono::milliseconds close_delivery = std::chrono::seconds(1);  // a close's wait for its requests
  // The wait before the next attempt after `failures` failed attempts in a
  // row (0 after a lost connection). Empty: server::retry_delay.
  std::function<std::chrono::milliseconds(std::uint32_t failures)> retry_delay;
  net::FileTiming files;  // uploads and downloads on the session's connection
};

namespace server {

// 0 failures: 0.5 s; 1 to 10: 1 s; n from 11 on: 2n - 20 s, at most 30 s.
std::chrono::milliseconds retry_delay(std::uint32_t failures);

}  // namespace server
}  // namespace tovra
