#pragma once
// Connections and streams: cheap handles usable from coroutines on any
// executor. Every operation is carried out on the owning endpoint's strand,
// which alone touches the underlying QUIC state (see README.md).
//
// Errors: an operation on a connection that has ended fails with the text of
// its CloseInfo; stream failures name what happened ("stream reset by peer
// (code 0)", "stream stopped by peer (code 0)", "stream ended early").
// Cancelling an awaiting coroutine (asio cancellation, e.g. a timer raced with
// `||`) fails the operation with "operation cancelled"; data already consumed
// by a cancelled read is lost.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto/result.h"
#include "quic/identity.h"

namespace tovra::quic {

// What loss recovery did on a connection, or summed over an endpoint's:
// packets declared lost (their frames go again), probe timeouts that fired
// (no acknowledgement came in time, so probes went out and the next timeout
// doubles) and congestion events (the sending window cut after a loss).
struct LossStats {
  std::uint64_t lost_packets = 0, probe_timeouts = 0, congestion_events = 0;
};

namespace detail {
class ConnectionCore;
class EndpointCore;
struct StreamState;
class ConnectionRef;
}  // namespace detail

// How a connection ended.
struct CloseInfo {
  enum class Kind {
    application,  // a CONNECTION_CLOSE with an application code
    transport,    // a CONNECTION_CLOSE with a transport code, or a local protocol failure
    timed_out,    // idle timeout or handshake timeout; nothing was sent
  };
  // Why this side's certificate check refused the peer during the
  // handshake, when it did: it showed no certificate, or not the pinned one.
  enum class Refusal { none, no_certificate, mismatch };
  Kind kind = Kind::application;
  bool by_peer = false;
  std::uint64_t code = 0;
  std::string reason;
  Refusal refused = Refusal::none;

  // "closed by peer: too far behind (code 5)", "timed out", ...
  std::string text() const;
};

class Stream {
 public:
  Stream() = default;
  std::int64_t id() const;
  bool is_bidi() const;
  explicit operator bool() const { return state_ != nullptr; }

  // Reads what is available, waiting for at least one byte. Returns 0 at the
  // end of the stream (the peer's FIN). Data that arrived before the
  // connection ended is still read; after it, reads fail with the close.
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buf);
  // Reads exactly buf.size() bytes. The end of the stream before that fails
  // with "stream ended early".
  asio::awaitable<Status> read_exact(std::span<std::uint8_t> buf);
  // Reads until the peer's FIN. More than `cap` bytes fail with
  // "stream longer than {cap} bytes".
  asio::awaitable<Result<std::vector<std::uint8_t>>> read_to_end(std::size_t cap);
  // Queues all of `data` for sending (copied), waiting while the
  // connection's send window is full. Fails when the peer stopped the stream,
  // the stream was reset or finished, or the connection ended.
  asio::awaitable<Status> write(std::span<const std::uint8_t> data);
  // As write(), with the same waiting and errors, but queues `data` by
  // reference instead of copying it, so one buffer can go out on many
  // streams (the video relay's fan-out). The stream keeps a reference to
  // each range until the peer acknowledged it, or the stream or its
  // connection ended; it counts toward the same send window. `data` must
  // not change afterwards; null writes nothing. Build the call into a named
  // awaitable before awaiting it (g++ 12 note in README.md).
  asio::awaitable<Status> write_shared(std::shared_ptr<const std::vector<std::uint8_t>> data);
  // Queues all of `data` at once, as write() would without waiting, when
  // this thread is the one that runs the connection's endpoint (a shard's
  // own loop) and the send window has room for all of it. False, with
  // nothing queued, otherwise (the stream or connection ended too): the
  // caller then uses write(), which reports why. The caller must have no
  // write() pending on the stream. Thread: any (false off the endpoint's).
  bool write_now(std::span<const std::uint8_t> data);
  // Ends the sending side (FIN after the queued data). Does not wait.
  asio::awaitable<Status> finish();
  // Waits until the peer acknowledged every byte and the FIN. Fails when the
  // peer stopped the stream, it was reset, or the connection ended.
  asio::awaitable<Status> wait_delivered();
  // Asks the peer to stop sending (STOP_SENDING) and drops unread data.
  void stop_sending(std::uint64_t code = 0);
  // Abandons the sending side (RESET_STREAM).
  void reset(std::uint64_t code = 0);

 private:
  friend class Connection;
  friend class detail::ConnectionCore;
  Stream(std::shared_ptr<detail::ConnectionRef> conn, std::shared_ptr<detail::StreamState> state);
  // Dropping the last handle finishes an unfinished sending side and stops
  // an unfinished receiving side with code 0.
  struct Handle;
  std::shared_ptr<detail::ConnectionRef> conn_;
  std::shared_ptr<detail::StreamState> state_;
  std::shared_ptr<Handle> handle_;
};

// Takes a connection's received datagrams where they arrive (see
// Connection::set_datagram_sink). The buffer is the sink's own: it may
// change it and hand it on (to send_datagram_to, for one).
using DatagramSink = std::function<void(std::shared_ptr<std::vector<std::uint8_t>> datagram)>;

// What became of a frame sent with Connection::send_frame_stream.
enum class FrameOutcome {
  delivered,  // every byte and the FIN acknowledged
  expired,    // not delivered by its deadline: the stream was reset (code 0)
  failed,     // no stream could be opened, the peer stopped it, or the connection ended
};

// Told the outcome of each frame sent with send_frame_stream, exactly once
// per frame, on the connection's thread, sometimes while the transport is
// reading a packet: it must only record what it learns (no call into the
// connection, no waiting).
class FrameObserver {
 public:
  virtual ~FrameObserver() = default;
  virtual void frame_done(std::uint64_t tag, FrameOutcome outcome) = 0;
};

// Takes the unidirectional streams a peer opens, one frame each: a header
// of header_size() bytes that gives the length of the body after it (see
// Connection::set_frame_stream_sink). Every stream that stream_opened
// took is answered exactly once, by frame_received or stream_failed. Called
// on the connection's thread while its packets are read, one call at a
// time: it must not wait, nor call into this connection, except that
// frame_received (called at the end of the receive batch that completed the
// frame, the frames of one batch in the order their streams opened) may
// hand the frame on (send_frame_stream, also to this connection).
class FrameStreamSink {
 public:
  // Largest header a sink may ask for.
  static constexpr std::size_t MAX_HEADER = 32;
  virtual ~FrameStreamSink() = default;
  // The header's size, at most MAX_HEADER, the same every time.
  virtual std::size_t header_size() const = 0;
  // A stream opened; false stops it (code 0) at once.
  virtual bool stream_opened() = 0;
  // Its header arrived: the length of the body that follows, or nothing,
  // which stops the stream (code 0) and fails it.
  virtual std::optional<std::size_t> header_received(std::span<const std::uint8_t> header) = 0;
  // The frame whole, header and body, in a buffer of the sink's own (reused
  // once nothing holds it any more): it may change it and hand it on. Bytes
  // after the body are dropped, and a stream still open then is stopped
  // (code 0).
  virtual void frame_received(std::shared_ptr<std::vector<std::uint8_t>> frame) = 0;
  // A stream brought no frame: its header was refused, it ended early, the
  // peer reset it, its time ran out (it is stopped, code 0), or the
  // connection ended.
  virtual void stream_failed() = 0;
};

class Connection {
 public:
  Connection() = default;
  explicit operator bool() const { return ref_ != nullptr; }

  // Waits until the handshake completed. Errors: the close text, e.g. the
  // pin mismatch "the server's certificate doesn't match the invite link".
  asio::awaitable<Status> handshake();

  // Opens a stream, waiting while the peer grants no stream credit.
  asio::awaitable<Result<Stream>> open_bidi();
  asio::awaitable<Result<Stream>> open_uni();
  // Waits for the next stream the peer opened.
  asio::awaitable<Result<Stream>> accept_bidi();
  asio::awaitable<Result<Stream>> accept_uni();

  // Queues an unreliable datagram; when the send queue is full the oldest
  // queued datagram is dropped. Errors: "datagram too large ({n} bytes, at
  // most {m})", "datagrams are not available" (peer does not take them,
  // handshake not complete), or the close text. Callers may ignore them.
  asio::awaitable<Status> send_datagram(std::span<const std::uint8_t> data);
  // The same without waiting, from any thread: the bytes are handed to the
  // connection's strand and queued there. `done`, when given, is called once
  // on the strand with the outcome (the errors of send_datagram); success
  // means the QUIC layer accepted the datagram for sending. Producer threads
  // (audio) use it. Thread: any.
  using DatagramDone = std::function<void(const Status&)>;
  void post_datagram(std::vector<std::uint8_t> data, DatagramDone done = {}) const;
  // Waits for the next received datagram. The receive queue drops the oldest
  // datagrams beyond its byte budget.
  asio::awaitable<Result<std::vector<std::uint8_t>>> read_datagram();
  // Hands every datagram that arrives from now on to `sink` instead of
  // queueing it for read_datagram: on the thread that carries the
  // connection, while the packet that brought it is being read, one at a
  // time, in a buffer reused once nothing holds it any more. The sink must
  // not wait or block; it may call send_datagram_to, whose sends then
  // leave with the answers of the same receive batch. An empty sink queues
  // datagrams again. Ends with the connection. Does not wait; datagrams
  // read after operations posted later see it set. Thread: any.
  void set_datagram_sink(DatagramSink sink);
  // Hands every unidirectional stream the peer opens from now on to `sink`
  // instead of queueing it for accept_uni: its bytes are taken where they
  // arrive, on the thread that carries the connection, into a buffer
  // reused once nothing holds it, their flow-control credit given back at
  // once; no task, wait or timer per stream. A stream not whole
  // `frame_time` after it opened is stopped (code 0) and failed. Streams
  // waiting for accept_uni when it is set are stopped (code 0). A null
  // sink queues later streams again; streams already taken finish with the
  // sink they started with. Ends with the connection. Does not wait.
  // Thread: any.
  void set_frame_stream_sink(std::shared_ptr<FrameStreamSink> sink, std::chrono::nanoseconds frame_time);
  // Largest datagram the connection can send now; 0 when none.
  asio::awaitable<std::size_t> max_datagram_size();

  // 32 bytes of keying material (RFC 5705) under `label`, empty context.
  // Errors: "TLS exporter unavailable" before the handshake completed.
  asio::awaitable<Result<std::array<std::uint8_t, 32>>> export_keying_material(std::string label);

  // Smoothed round-trip estimate. Thread: any.
  std::chrono::nanoseconds rtt() const;
  // Its loss recovery so far, as of its latest packet or timer. Thread: any.
  LossStats loss_stats() const;
  // The stream bytes one packet of this connection carries at its current
  // packet size, which path MTU discovery raises from 1,200 bytes as the
  // path proves it carries more (up to 8,952 on loopback and jumbo-frame
  // networks, 1,444 on most others): the UDP payload less the packet's
  // overhead. The connection's thread stores it as the size changes; any
  // thread may read it while it holds the pointer. Thread: any.
  using PacketRoom = std::shared_ptr<const std::atomic<std::size_t>>;
  PacketRoom packet_room() const;
  asio::ip::udp::endpoint remote_address() const;

  // Closes with an application code and reason; idempotent. Does not wait.
  // Thread: any.
  void close(std::uint64_t code, std::string reason);
  // Waits until the connection ended and returns how.
  asio::awaitable<Result<CloseInfo>> closed();
  // How the connection ended; empty while it is open. Thread: any.
  std::optional<CloseInfo> close_info() const;

  // Identity of the connection (equal for handles of one connection).
  const void* key() const;

  // The executor of the thread that carries this connection: its shard's on
  // a sharded server, else the one its endpoint was made with. Work spawned
  // there meets the connection without a hand-off between threads.
  // Thread: any.
  asio::any_io_executor executor() const;

  // Server: the ticket the admission hook gave this connection (see
  // quic/admission.h); the first call takes it, later calls return null.
  // Thread: any.
  std::shared_ptr<void> take_admission_ticket();

  // The shard that serves the connection (0 off a sharded server).
  // Thread: any.
  std::size_t shard() const;
  // Moves the connection to shard `shard` of its server: the peer is given
  // fresh connection ids naming that shard (the old ones retired), and that
  // shard takes over its packets, streams, pending operations and timers,
  // so that nothing is lost or reordered. Does not wait. Nothing happens
  // off a sharded server, for a shard that does not exist or the one it is
  // on, before the handshake is done, after the close, or when the
  // transport has no fresh ids to give (several moves within one round
  // trip). executor() names the new shard once the move is under way.
  // Thread: any.
  void move_to_shard(std::size_t shard);
  // The same, completing once the move is under way or refused, with the
  // shard that carries the connection then: work spawned on executor()
  // after it meets the connection on its new shard. Thread: any.
  asio::awaitable<Result<std::size_t>> settle_on_shard(std::size_t shard);
  // Live connections of each shard of its server (one entry off a sharded
  // server). Thread: any.
  std::vector<std::size_t> connections_per_shard() const;

  // Sends `frame` whole on a new unidirectional stream, with its FIN, by
  // reference (it must not change afterwards), and tells `observer` the
  // outcome under `tag`. Unlike open_uni and write_shared nothing waits:
  // on the connection's own thread it is queued there and then, from
  // elsewhere it is handed over with the relayed datagrams. While the
  // peer grants no stream credit up to 32 frames wait for it (more fail
  // at once); a frame not delivered `deadline` after this call is reset.
  // Stream records are reused, so a steady flow of frames allocates
  // nothing. Thread: any.
  void send_frame_stream(std::shared_ptr<const std::vector<std::uint8_t>> frame, std::chrono::nanoseconds deadline,
                         std::shared_ptr<FrameObserver> observer, std::uint64_t tag) const;

  // Streams the peer opened that the transport still keeps a record of
  // (open, or finished but not yet retired). Thread: any.
  std::size_t open_peer_streams() const;

  // Server: ends the guard of a guarded connection (see
  // TransportConfig::guarded_connection_window): streams the peer opens from
  // now on are accepted and the connection window becomes the configured
  // one. Streams refused before stay refused. Does not wait; operations
  // posted after it (writes, for example) see it done. Thread: any.
  void lift_guard();

 private:
  friend class Endpoint;
  friend class detail::ConnectionCore;
  friend class detail::EndpointCore;
  explicit Connection(std::shared_ptr<detail::ConnectionRef> ref) : ref_(std::move(ref)) {}
  friend void send_datagram_to(std::span<const Connection> targets,
                               std::shared_ptr<const std::vector<std::uint8_t>> data);
  std::shared_ptr<detail::ConnectionRef> ref_;
};

// Queues the same datagram on every connection of `targets` (empty handles
// are skipped), as send_datagram does, without copying the bytes; each
// connection sends it at once. Called from a datagram sink, the targets of
// the sink's own shard take it there and then and send it with the rest of
// the receive batch, and those of each other shard get the datagrams of the
// whole batch in one hand-off; called elsewhere, each endpoint gets one
// hand-off per call. Does not wait; a connection that cannot take it
// (ended, datagram too large, none available) skips it silently. `data`
// must not change afterwards. Thread: any.
void send_datagram_to(std::span<const Connection> targets, std::shared_ptr<const std::vector<std::uint8_t>> data);

}  // namespace tovra::quic
