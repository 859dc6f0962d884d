#pragma once
// The receive side of a call's media: the datagram task (audio), the stream
// acceptor and one task per incoming stream (video). Payloads that open go to
// the link's MediaDelivery; the rest is counted in `undecryptable` or, when
// malformed, dropped uncounted.
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/call/media_context.h"
#include "engine/call/packet_build.h"
#include "proto/result.h"

namespace tovra::call {

// A run of this many consecutive undecryptable datagrams of one sender is
// logged once.
inline constexpr std::uint32_t kReportAfter = 100;
// Senders the failure table tracks at most; failures of further senders are
// only counted.
inline constexpr std::size_t kMaxTrackedSenders = 256;
// Incoming streams read at the same time; further ones are stopped.
inline constexpr std::size_t kStreamPermits = 48;
// Time limit of reading one stream packet.
inline constexpr std::chrono::milliseconds kStreamReadLimit{5000};
// A stream packet's payload is read in pieces of this size into a buffer
// that grows with what came, never reserved from the announced length.
inline constexpr std::size_t kReadChunk = 64 << 10;

// What the datagram task does with each datagram, apart from reading it:
// checks, opening, the failure table and its log lines, delivery. Owned by
// the one datagram task.
class DatagramReceiver {
 public:
  explicit DatagramReceiver(CallLink link) : link_(std::move(link)) {}
  // False once the call ended (its keys are gone).
  bool handle(std::span<const std::uint8_t> datagram);

 private:
  struct Failures {
    std::uint32_t count = 0;
    bool reported = false;
  };
  CallLink link_;
  std::unordered_map<std::uint32_t, Failures> failures_;
};

// Task body: reads datagrams until reading fails (logged at debug level as
// "no more voice packets: {error}"), the call ends or the task is cancelled.
asio::awaitable<void> receive_datagrams(CallLink link);

// A share of the acceptor's permits; the permit returns when it is dropped.
class StreamPermit {
 public:
  StreamPermit() = default;
  static StreamPermit try_take(const std::shared_ptr<std::atomic<std::size_t>>& free);
  explicit operator bool() const { return free_ != nullptr; }
  StreamPermit(StreamPermit&& o) noexcept : free_(std::move(o.free_)) {}
  StreamPermit& operator=(StreamPermit&& o) noexcept;
  ~StreamPermit();

 private:
  std::shared_ptr<std::atomic<std::size_t>> free_;
};

struct StreamReceiveLimits {
  std::size_t permits = kStreamPermits;
  std::chrono::milliseconds read_limit = kStreamReadLimit;
};

// Task body: accepts incoming unidirectional streams until accepting fails
// or the task is cancelled; each gets a permit and its own
// receive_stream_packet task, or, with no permit free, is stopped at once
// with code 0.
asio::awaitable<void> accept_streams(CallLink link, StreamReceiveLimits limits = {});

// Reads one whole stream packet into `packet` (header and sealed payload):
// fails for a header that is not a video packet (magic, kind 1 or 2, L at
// most 8,388,608) before any payload is read, and for a stream that ends
// early, is reset or whose connection ends.
asio::awaitable<Status> read_stream_packet(quic::Stream& stream, Packet& packet);
asio::awaitable<Result<Packet>> read_stream_packet(quic::Stream& stream);

// Task body: reads the stream's packet within `read_limit` (else stops the
// stream with code 0 and ends), opens it and hands it on.
asio::awaitable<void> receive_stream_packet(quic::Stream stream, StreamPermit permit, CallLink link,
                                            std::chrono::milliseconds read_limit = kStreamReadLimit);

// Opens one whole stream packet and hands its frame on, counting it.
void open_stream_packet(const CallLink& link, std::span<const std::uint8_t> packet);

// The datagram task and the stream acceptor of one call, started together
// on `executor` and stopped together when this is dropped (stream tasks
// already started run out on their own within their read limit).
class CallReceiveTasks {
 public:
  CallReceiveTasks(asio::any_io_executor executor, CallLink link, StreamReceiveLimits limits = {});
  ~CallReceiveTasks();
  CallReceiveTasks(const CallReceiveTasks&) = delete;
  CallReceiveTasks& operator=(const CallReceiveTasks&) = delete;

 private:
  struct Stop;
  std::shared_ptr<Stop> stop_;
};

}  // namespace tovra::call
