/*
 * Takes sealed media from the connection to the delivery object. Datagrams are handled one after
 * another in a single task, while each accepted stream gets its own task and a permit that bounds
 * how many run at once. Both paths parse the header, open the payload and check for replay under
 * the key lock, then release it before delivering. The two long-running tasks are started by the
 * constructor at the end and cancelled by its destructor.
 */
#include "engine/call/receive.h"

#include <spdlog/spdlog.h>

#include "engine/call/e2ee.h"
#include "proto/media_packets.h"
#include "quic/within.h"

namespace tovra::call {

spdlog::logger& call_log(const CallLink& link) { return link.log ? *link.log : *spdlog::default_logger_raw(); }

// ---- Datagrams ------------------------------------------------------------

bool DatagramReceiver::handle(std::span<const std::uint8_t> datagram) {
  auto h = media::read_datagram_header(datagram);
  if (!h) return true;  // malformed: dropped uncounted, before any key lookup
  const auto ad = datagram.first(media::kAuthenticatedHeader);
  const auto sealed = datagram.subspan(media::kDatagramHeader);
  std::optional<crypto::Bytes> opened;
  std::optional<std::string> reason;
  bool replayed = false;
  {
    KeysGuard keys = link_.keys->lock();
    // No keys means the call is over; false makes the receive loop end.
    if (!keys) return false;
    opened = crypto::track_key(*keys, h->session, h->epoch, h->kind, h->sequence, ad, sealed);
    // The replay check runs only on a packet that opened, and under the same lock, so it sees the
    // key state that opened it.
    if (opened) replayed = !link_.replay->accept(*keys, h->session, h->kind, h->sequence);
    if (!opened) {
      link_.traffic->undecryptable.fetch_add(1, std::memory_order_relaxed);
      auto it = failures_.find(h->session);
      // With 256 senders in the table a new one gets no entry, but those already listed go on
      // being counted.
      if (it == failures_.end() && failures_.size() < kMaxTrackedSenders)
        it = failures_.emplace(h->session, Failures{}).first;
      if (it != failures_.end()) {
        Failures& f = it->second;
        // The count stops at 100. The 100th failure in a row sets the reported flag, and the 101st
        // finds it set and logs nothing.
        if (f.count < kReportAfter) ++f.count;
        if (f.count >= kReportAfter && !f.reported) {
          f.reported = true;
          // The reason needs the key state, so it is worked out here, while the log line waits
          // until the lock is released.
          reason = e2ee::why_undecryptable(*keys, h->session, h->epoch);
        }
      }
    }
  }
  if (!opened) {
    if (reason)
      call_log(link_).warn("someone's sound doesn't decrypt: {} session={} epoch={}", *reason, h->session, h->epoch);
    return true;
  }
  if (replayed) {
    // Authentic but seen before: not a key problem, so the failure run of
    // the sender is left as it is.
    link_.traffic->replayed.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (auto it = failures_.find(h->session); it != failures_.end()) {
    if (it->second.reported) call_log(link_).info("their sound decrypts again session={}", h->session);
    // One good packet ends the run: after 99 failures and a success, another 100 failures are
    // needed before a warning.
    failures_.erase(it);
  }
  if (link_.delivery) link_.delivery->audio(h->session, h->kind, h->sequence, h->flag, *opened, link_.keys->now());
  return true;
}

asio::awaitable<void> receive_datagrams(CallLink link) {
  DatagramReceiver receiver(link);
  for (;;) {
    auto datagram = co_await link.connection.read_datagram();
    if (!datagram) {
      call_log(link).debug("no more voice packets: {}", datagram.message());
      co_return;
    }
    if (!receiver.handle(*datagram)) co_return;
  }
}

// ---- Streams --------------------------------------------------------------

StreamPermit StreamPermit::try_take(const std::shared_ptr<std::atomic<std::size_t>>& free) {
  // A failed exchange reloads n with the current value, so the loop tests for zero again and the
  // count can't drop below it. Two tasks racing for the last permit see 1; one stores 0, the other
  // then reads 0 and gets an empty permit.
  std::size_t n = free->load();
  while (n > 0)
    if (free->compare_exchange_weak(n, n - 1)) {
      StreamPermit p;
      p.free_ = free;
      return p;
    }
  return {};
}

StreamPermit& StreamPermit::operator=(StreamPermit&& o) noexcept {
  if (this != &o) {
    // A permit already held goes back before it is overwritten, or the count would stay one short.
    // The move leaves the source empty, so its destructor returns nothing.
    if (free_) free_->fetch_add(1);
    free_ = std::move(o.free_);
  }
  return *this;
}

StreamPermit::~StreamPermit() {
  if (free_) free_->fetch_add(1);
}

asio::awaitable<void> accept_streams(CallLink link, StreamReceiveLimits limits) {
  // Shared ownership, because stream tasks may outlive this acceptor and still return their
  // permits.
  auto free = std::make_shared<std::atomic<std::size_t>>(limits.permits);
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto stream = co_await link.connection.accept_uni();
    if (!stream) co_return;
    StreamPermit permit = StreamPermit::try_take(free);
    if (!permit) {
      stream->stop_sending(0);
      continue;
    }
    asio::co_spawn(executor,
                   receive_stream_packet(std::move(stream).value(), std::move(permit), link, limits.read_limit),
                   asio::detached);
  }
}

asio::awaitable<Status> read_stream_packet(quic::Stream& stream, Packet& packet) {
  packet.resize(media::kStreamHeader);
  if (Status st = co_await stream.read_exact(packet); !st) co_return st;
  auto header = media::read_stream_header(packet);
  if (!header) co_return make_error("not a video packet");
  std::size_t remaining = header->length;
  while (remaining > 0) {
    // A length of 150,000 is read as 65,536, 65,536 and 18,928 bytes. The buffer grows by one
    // piece at a time, so a sender that announces much and sends little costs at most one extra
    // piece.
    const std::size_t n = std::min(kReadChunk, remaining);
    const std::size_t at = packet.size();
    packet.resize(at + n);
    if (Status st = co_await stream.read_exact(std::span(packet).subspan(at)); !st) co_return st;
    remaining -= n;
  }
  co_return Status{};
}

asio::awaitable<Result<Packet>> read_stream_packet(quic::Stream& stream) {
  Packet packet;
  if (Status st = co_await read_stream_packet(stream, packet); !st) co_return st.error();
  co_return packet;
}

// The header is parsed again because only the raw bytes are passed in. Unlike the datagram path,
// failures here are counted but not tracked by sender.
void open_stream_packet(const CallLink& link, std::span<const std::uint8_t> packet) {
  auto h = media::read_stream_header(packet);
  if (!h) return;
  const auto ad = packet.first(media::kAuthenticatedHeader);
  const auto sealed = packet.subspan(media::kStreamHeader);
  std::optional<crypto::Bytes> opened;
  bool replayed = false;
  {
    KeysGuard keys = link.keys->lock();
    if (!keys) return;
    opened = crypto::track_key(*keys, h->session, h->epoch, h->kind, h->sequence, ad, sealed);
    if (opened) replayed = !link.replay->accept(*keys, h->session, h->kind, h->sequence);
  }
  if (!opened) {
    link.traffic->undecryptable.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (replayed) {
    link.traffic->replayed.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  link.traffic->video_packets_received.fetch_add(1, std::memory_order_relaxed);
  // The opened frame is moved out, so the receiver can keep it without a copy.
  if (link.delivery) link.delivery->video(h->session, h->kind, h->sequence, h->key_frame, std::move(*opened));
}

asio::awaitable<void> receive_stream_packet(quic::Stream stream, StreamPermit permit, CallLink link,
                                            std::chrono::milliseconds read_limit) {
  Packet packet;
  // The packet lives in this coroutine and the read fills it by reference. The permit parameter
  // lives as long, so its slot stays taken until the frame has been opened and delivered.
  auto read = co_await quic::within(read_limit, read_stream_packet(stream, packet));
  if (!read || !*read) {
    stream.stop_sending(0);
    co_return;
  }
  open_stream_packet(link, packet);
}

// ---- Both tasks -----------------------------------------------------------

struct CallReceiveTasks::Stop {
  explicit Stop(const asio::any_io_executor& ex)
      : datagram_strand(asio::make_strand(ex)), stream_strand(asio::make_strand(ex)) {}
  // Each task runs on its own strand and its stop is emitted there, so the
  // signal never races with the task installing its next handler.
  asio::strand<asio::any_io_executor> datagram_strand, stream_strand;
  asio::cancellation_signal datagrams, streams;
};

CallReceiveTasks::CallReceiveTasks(asio::any_io_executor executor, CallLink link, StreamReceiveLimits limits)
    : stop_(std::make_shared<Stop>(executor)) {
  // The completion handlers keep the signals alive until the tasks end.
  asio::co_spawn(stop_->datagram_strand, receive_datagrams(link),
                 asio::bind_cancellation_slot(stop_->datagrams.slot(), [keep = stop_](std::exception_ptr) {}));
  // The link can be moved here because the datagram task above was given its own copy.
  asio::co_spawn(stop_->stream_strand, accept_streams(std::move(link), limits),
                 asio::bind_cancellation_slot(stop_->streams.slot(), [keep = stop_](std::exception_ptr) {}));
}

CallReceiveTasks::~CallReceiveTasks() {
  // Posting puts the emit on the strand its task runs on, whichever thread destroys this object.
  // The captured pointer keeps the signals alive until then; the destructor doesn't wait for the
  // tasks to finish.
  asio::post(stop_->datagram_strand, [s = stop_] { s->datagrams.emit(asio::cancellation_type::terminal); });
  asio::post(stop_->stream_strand, [s = stop_] { s->streams.emit(asio::cancellation_type::terminal); });
}

}  // namespace tovra::call
