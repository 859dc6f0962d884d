// The application-facing handles: each operation runs as a poll function on
// the endpoint's strand (see op_queue.h).
#include "quic/connection.h"

#include <fmt/format.h>

#include "quic/core.h"

namespace tovra::quic {

using detail::async_op;
namespace wants = detail::wants;

// An empty reason gets a stock phrase instead of a dangling colon. A transport close by the peer
// with code 10 and no reason reads "closed by peer: no reason (transport error 0xa)".
std::string CloseInfo::text() const {
  switch (kind) {
    case Kind::timed_out:
      return reason.empty() ? std::string("timed out") : reason;
    case Kind::application:
      if (by_peer) {
        return reason.empty() ? fmt::format("closed by peer (code {})", code)
                              : fmt::format("closed by peer: {} (code {})", reason, code);
      }
      // A local application close leaves its code out of the text; callers that need it read the
      // code field.
      return reason.empty() ? std::string("connection closed") : fmt::format("connection closed: {}", reason);
    case Kind::transport:
      if (by_peer) {
        return fmt::format("closed by peer: {} (transport error {:#x})", reason.empty() ? "no reason" : reason, code);
      }
      // For a local transport failure the reason stands alone, and the code shows only when there
      // is no reason.
      return reason.empty() ? fmt::format("connection failed (transport error {:#x})", code) : reason;
  }
  return "connection closed";
}

namespace detail {
// May run on whichever thread drops the last handle, so the close is posted to the strand. The
// function captures the core by value because this object is gone by the time it runs.
ConnectionRef::~ConnectionRef() {
  // The last handle closes the connection, as a dropped socket would.
  core->post_to_strand([c = core] {
    c->close(0, "");
    c->after_event();
  });
}
}  // namespace detail

// ---- Stream -------------------------------------------------------------------

struct Stream::Handle {
  Handle(std::shared_ptr<detail::ConnectionRef> c, std::shared_ptr<detail::StreamState> s)
      : conn(std::move(c)), state(std::move(s)) {}
  // Copies of a Stream share one Handle through a shared_ptr. A copied Handle would release the
  // same stream a second time from its own destructor.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  std::shared_ptr<detail::ConnectionRef> conn;
  std::shared_ptr<detail::StreamState> state;
  // Runs when the last copy of the Stream goes. Capturing conn as keep holds the connection handle
  // until the release has run; if it was the last one, its destructor posts the close only
  // afterwards, so the stream is released before the connection closes.
  ~Handle() {
    conn->core->post_to_strand([c = conn->core, s = state, keep = conn] {
      c->release(*s);
      c->after_event();
    });
  }
};

// Members are initialised in declaration order: conn_ and state_ copy the parameters before
// handle_ moves from them. Declaring handle_ first would leave the other two null.
Stream::Stream(std::shared_ptr<detail::ConnectionRef> conn, std::shared_ptr<detail::StreamState> state)
    : conn_(conn), state_(state), handle_(std::make_shared<Handle>(std::move(conn), std::move(state))) {}

std::int64_t Stream::id() const { return state_->id; }
bool Stream::is_bidi() const { return state_->bidi; }

// The poll returns nothing while no data is there and is run again later. The fin flag is not
// passed on, since a result of 0 bytes already tells the caller the stream ended. The buffer is
// borrowed until the operation completes.
asio::awaitable<Result<std::size_t>> Stream::read_some(std::span<std::uint8_t> buf) {
  auto c = conn_->core;
  return async_op<Result<std::size_t>>(
      c,
      [c, s = state_, buf] {
        bool fin = false;
        return c->try_read(*s, buf, fin);
      },
      wants::receiving);
}

asio::awaitable<Status> Stream::read_exact(std::span<std::uint8_t> buf) {
  auto c = conn_->core;
  // The count of filled bytes lives in the poll function and so survives from one poll to the
  // next. With a buffer of 10 and 4 bytes available, the first poll stores 4 and waits; the next
  // one offers the remaining 6. An empty buffer succeeds at once without reading.
  return async_op<Status>(c, [c, s = state_, buf, filled = std::size_t{0}]() mutable -> std::optional<Status> {
    while (filled < buf.size()) {
      bool fin = false;
      auto r = c->try_read(*s, buf.subspan(filled), fin);
      if (!r) return std::nullopt;
      if (!r->ok()) return Status(r->error());
      // Zero bytes mean the end only together with fin; otherwise the data has run out for now and
      // the poll waits.
      if (r->value() == 0) {
        if (fin) return Status(make_error("stream ended early"));
        return std::nullopt;
      }
      filled += r->value();
    }
    return Status{};
  }, wants::receiving);
}

asio::awaitable<Result<std::vector<std::uint8_t>>> Stream::read_to_end(std::size_t cap) {
  using R = Result<std::vector<std::uint8_t>>;
  auto c = conn_->core;
  return async_op<R>(c, [c, s = state_, cap, out = std::vector<std::uint8_t>{}]() mutable -> std::optional<R> {
    // With a cap of 100 the first read asks for 101 bytes. If 100 arrive, the next read asks for
    // 1: getting it proves the stream too long, while 0 bytes with fin returns the 100.
    for (;;) {
      // Read at most cap + 1 bytes so that an overlong stream is noticed.
      std::size_t want = std::min<std::size_t>(64 << 10, cap + 1 - out.size());
      std::size_t old = out.size();
      out.resize(old + want);
      bool fin = false;
      auto r = c->try_read(*s, std::span<std::uint8_t>(out.data() + old, want), fin);
      std::size_t got = r && r->ok() ? r->value() : 0;
      // Cut back to the bytes really read before any return, because the buffer is kept between
      // polls and the unused tail would otherwise count as stream data.
      out.resize(old + got);
      if (!r) return std::nullopt;
      if (!r->ok()) return R(r->error());
      if (out.size() > cap) return R(make_error(fmt::format("stream longer than {} bytes", cap)));
      // The end is taken only from an empty read, so a read that brings the last bytes goes round
      // once more.
      if (got == 0 && fin) return R(std::move(out));
      if (got == 0) return std::nullopt;
    }
  }, wants::receiving);
}

// The done counter stays in the poll function, so a write that met a full window resumes where it
// stopped. The span is borrowed: its bytes must stay valid until the operation completes.
asio::awaitable<Status> Stream::write(std::span<const std::uint8_t> data) {
  auto c = conn_->core;
  return async_op<Status>(
      c, [c, s = state_, data, done = std::size_t{0}]() mutable { return c->try_write(*s, data, done); },
      wants::sending);
}

asio::awaitable<Status> Stream::write_shared(std::shared_ptr<const std::vector<std::uint8_t>> data) {
  auto c = conn_->core;
  return async_op<Status>(
      c,
      [c, s = state_, data = std::move(data), done = std::size_t{0}]() mutable {
        return c->try_write_shared(*s, data, done);
      },
      wants::sending);
}

bool Stream::write_now(std::span<const std::uint8_t> data) {
  const auto& c = conn_->core;
  // The thread test comes first and short-circuits: the calls after it work on the connection
  // directly, without a hand-off to its strand, and must not run on another thread.
  return c->endpoint()->on_own_thread() && c->attached() && c->try_write_now(*state_, data);
}

asio::awaitable<Status> Stream::finish() {
  auto c = conn_->core;
  return async_op<Status>(c, [c, s = state_]() -> std::optional<Status> { return c->finish(*s); });
}

// Call finish() first; without a FIN there is nothing whose acknowledgement could complete the
// wait.
asio::awaitable<Status> Stream::wait_delivered() {
  auto c = conn_->core;
  return async_op<Status>(c, [c, s = state_] { return c->try_delivered(*s); }, wants::sending);
}

// Only posts the request, so it returns before the stop takes effect. The function holds the
// stream's state itself and does not need this Stream to stay alive.
void Stream::stop_sending(std::uint64_t code) {
  auto c = conn_->core;
  c->post_to_strand([c, s = state_, code] {
    c->stop_sending(*s, code);
    c->after_event();
  });
}

void Stream::reset(std::uint64_t code) {
  auto c = conn_->core;
  c->post_to_strand([c, s = state_, code] {
    c->reset(*s, code);
    c->after_event();
  });
}

// ---- Connection -------------------------------------------------------------

asio::awaitable<Status> Connection::handshake() {
  auto c = ref_->core;
  return async_op<Status>(c, [c]() -> std::optional<Status> {
    // Tested before the handshake flag, so a connection that completed its handshake and has since
    // ended reports the close and not success.
    if (c->ended()) return Status(c->closed_error());
    if (c->handshake_done()) return Status{};
    return std::nullopt;
  }, wants::other);
}

asio::awaitable<Result<Stream>> Connection::open_bidi() {
  auto c = ref_->core;
  // The poll holds the connection handle, not just the core, because the new Stream needs one. A
  // pending open or accept therefore keeps the connection from being closed by the drop of the
  // caller's last handle.
  return async_op<Result<Stream>>(c, [c, r = ref_] { return c->try_open(true, r); }, wants::other);
}

asio::awaitable<Result<Stream>> Connection::open_uni() {
  auto c = ref_->core;
  return async_op<Result<Stream>>(c, [c, r = ref_] { return c->try_open(false, r); }, wants::other);
}

asio::awaitable<Result<Stream>> Connection::accept_bidi() {
  auto c = ref_->core;
  return async_op<Result<Stream>>(c, [c, r = ref_] { return c->try_accept(true, r); }, wants::receiving);
}

asio::awaitable<Result<Stream>> Connection::accept_uni() {
  auto c = ref_->core;
  return async_op<Result<Stream>>(c, [c, r = ref_] { return c->try_accept(false, r); }, wants::receiving);
}

// The bytes are borrowed until the operation completes, unlike post_datagram, which takes them
// over.
asio::awaitable<Status> Connection::send_datagram(std::span<const std::uint8_t> data) {
  auto c = ref_->core;
  return async_op<Status>(c, [c, data]() -> std::optional<Status> { return c->send_datagram(data); });
}

void Connection::post_datagram(std::vector<std::uint8_t> data, DatagramDone done) const {
  auto c = ref_->core;
  // The posted function owns the bytes, so the caller may return at once.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  c->post_to_strand([c, shared = std::move(shared), done = std::move(done)] {
    Status st = c->queue_datagram(shared);
    // Skipped after a refusal, which queued nothing.
    if (st) c->after_event();
    if (done) done(st);
  });
}

asio::awaitable<Result<std::vector<std::uint8_t>>> Connection::read_datagram() {
  auto c = ref_->core;
  return async_op<Result<std::vector<std::uint8_t>>>(c, [c] { return c->try_read_datagram(); }, wants::receiving);
}

asio::awaitable<std::size_t> Connection::max_datagram_size() {
  auto c = ref_->core;
  // The operation is a named local: g++ 12 destroys temporaries made inside
  // a co_await expression twice, which would drop a reference too many.
  auto op = async_op<Result<std::size_t>>(
      c, [c]() -> std::optional<Result<std::size_t>> { return Result<std::size_t>(c->max_datagram_size()); });
  auto r = co_await std::move(op);
  // An error, such as a cancelled operation, is folded into 0, which callers already treat as no
  // room for datagrams.
  co_return r.ok() ? r.value() : 0;
}

asio::awaitable<Result<std::array<std::uint8_t, 32>>> Connection::export_keying_material(std::string label) {
  using R = Result<std::array<std::uint8_t, 32>>;
  auto c = ref_->core;
  return async_op<R>(c, [c, label = std::move(label)]() -> std::optional<R> { return c->export_keying_material(label); });
}

std::chrono::nanoseconds Connection::rtt() const {
  // Written on the connection's thread and read here without a lock; relaxed order is enough for
  // one number on which no other data depends.
  return std::chrono::nanoseconds(ref_->core->rtt_ns.load(std::memory_order_relaxed));
}

LossStats Connection::loss_stats() const {
  const auto& c = *ref_->core;
  // Three separate loads, so the counters may come from slightly different moments.
  return LossStats{c.lost_packets.load(std::memory_order_relaxed), c.probe_timeouts.load(std::memory_order_relaxed),
                   c.congestion_events.load(std::memory_order_relaxed)};
}

Connection::PacketRoom Connection::packet_room() const { return ref_->core->packet_room; }

asio::ip::udp::endpoint Connection::remote_address() const { return ref_->core->remote; }

void Connection::close(std::uint64_t code, std::string reason) {
  auto c = ref_->core;
  c->post_to_strand([c, code, reason = std::move(reason)] {
    c->close(code, reason);
    c->after_event();
  });
}

asio::awaitable<Result<CloseInfo>> Connection::closed() {
  auto c = ref_->core;
  return async_op<Result<CloseInfo>>(c, [c]() -> std::optional<Result<CloseInfo>> {
    // The close state is dereferenced only once the connection has ended.
    if (c->ended()) return Result<CloseInfo>(*c->close_state());
    return std::nullopt;
  }, wants::end);
}

void send_datagram_to(std::span<const Connection> targets, std::shared_ptr<const std::vector<std::uint8_t>> data) {
  // Not null while this thread is inside an endpoint's receive batch; the datagrams then join that
  // batch.
  if (detail::EndpointCore* here = detail::EndpointCore::batch_here()) {
    for (const auto& t : targets)
      if (t) here->relay(t.ref_->core, data);
    return;
  }
  // Outside a receive batch: one hand-off per endpoint, in target order.
  detail::RelayOutbox outbox;
  for (const auto& t : targets)
    if (t) outbox.add(t.ref_->core, data);
  // With targets A and C on one endpoint and B on another, this makes two hand-offs: A and C
  // together, and B.
  outbox.hand_over();
}

void Connection::set_datagram_sink(DatagramSink sink) {
  auto c = ref_->core;
  c->post_to_strand([c, sink = std::move(sink)]() mutable {
    // If the connection has ended, the sink is simply destroyed with the posted function.
    if (!c->ended()) c->set_datagram_sink(std::move(sink));
  });
}

void Connection::set_frame_stream_sink(std::shared_ptr<FrameStreamSink> sink, std::chrono::nanoseconds frame_time) {
  auto c = ref_->core;
  // ngtcp2 durations are unsigned nanoseconds: a negative time would turn into centuries, so it is
  // raised to 0.
  const auto t = static_cast<ngtcp2_duration>(std::max<std::int64_t>(frame_time.count(), 0));
  c->post_to_strand([c, sink = std::move(sink), t]() mutable {
    if (c->ended()) return;
    c->set_frame_sink(std::move(sink), t);
    c->after_event();  // the stops of streams left waiting leave
  });
}

std::optional<CloseInfo> Connection::close_info() const {
  // The live close state belongs to the strand; other threads read this copy under its mutex.
  std::lock_guard lock(ref_->core->close_mutex);
  return ref_->core->close_copy;
}

// The address of the core, unique only while a handle keeps the core alive; a later connection may
// get the same address.
const void* Connection::key() const { return ref_->core.get(); }

// Names the current endpoint's executor, so a value fetched before a move to another shard is out
// of date.
asio::any_io_executor Connection::executor() const { return ref_->core->endpoint()->home(); }

std::size_t Connection::shard() const { return ref_->core->endpoint()->index(); }

void Connection::move_to_shard(std::size_t shard) {
  auto c = ref_->core;
  auto target = c->endpoint()->shard(shard);
  // No endpoint for that number means there is nowhere to move, and nothing is posted.
  if (!target) return;
  c->post_to_strand([c, target] { c->move_to(target); });
}

asio::awaitable<Result<std::size_t>> Connection::settle_on_shard(std::size_t shard) {
  auto c = ref_->core;
  auto target = c->endpoint()->shard(shard);
  // Completes on its first poll even without a target. The endpoint is looked up again after the
  // move, so the result is the new shard when the move took place and the old one when it was
  // refused.
  return async_op<Result<std::size_t>>(c, [c, target]() -> std::optional<Result<std::size_t>> {
    if (target) c->move_to(target);
    return Result<std::size_t>(c->endpoint()->index());
  });
}

std::vector<std::size_t> Connection::connections_per_shard() const {
  const auto e = ref_->core->endpoint();
  std::vector<std::size_t> out;
  // A shard without an endpoint still adds a 0, so that an entry's position stays its shard
  // number. With no shards at all the list would be empty, and the endpoint's own count becomes
  // the single entry.
  for (std::size_t i = 0; i < e->shard_count(); ++i)
    if (auto s = e->shard(i)) out.push_back(s->connection_count.load(std::memory_order_relaxed));
    else out.push_back(0);
  if (out.empty()) out.push_back(e->connection_count.load(std::memory_order_relaxed));
  return out;
}

std::shared_ptr<void> Connection::take_admission_ticket() {
  std::lock_guard lock(ref_->core->close_mutex);
  // Moving out of the shared_ptr leaves it null, which is what later calls return; the mutex lets
  // just one of two concurrent callers get the ticket.
  return std::move(ref_->core->admission_ticket);
}

}  // namespace tovra::quic

namespace tovra::quic {

void Connection::send_frame_stream(std::shared_ptr<const std::vector<std::uint8_t>> frame,
                                   std::chrono::nanoseconds deadline, std::shared_ptr<FrameObserver> observer,
                                   std::uint64_t tag) const {
  const auto& c = ref_->core;
  // The deadline becomes an absolute time before any hand-off, so time spent reaching the other
  // thread counts against it: of 50 ms, a hand-off of 2 ms leaves 48. A negative deadline is due
  // at once.
  const ngtcp2_tstamp at = detail::now_ts() + static_cast<ngtcp2_tstamp>(std::max<std::int64_t>(deadline.count(), 0));
  detail::EndpointCore* e = c->endpoint();
  // The same test as in write_now: only the connection's own thread may queue the frame directly.
  if (e->on_own_thread() && c->attached()) {
    c->send_frame(std::move(frame), at, std::move(observer), tag);
    return;
  }
  // Another thread: with the relayed datagrams, which keep their room.
  e->relay_in(detail::RelayItem{c, std::move(frame), std::move(observer), tag, at});
}

std::size_t Connection::open_peer_streams() const {
  return ref_->core->peer_streams.load(std::memory_order_relaxed);
}

void Connection::lift_guard() {
  auto c = ref_->core;
  // Posted like the other operations, so a write started after this call runs once the guard is
  // lifted.
  c->post_to_strand([c] {
    c->lift_guard();
    c->after_event();
  });
}

}  // namespace tovra::quic
