// The endpoint: its socket's receive loop, routing of packets to connections
// by connection id, new attempts on a server, and shutdown.
#include "quic/endpoint.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "quic/core.h"
#include "quic/shard_pool.h"

namespace tovra::quic {
namespace detail {
namespace {

// How long a Retry token stays good: one round trip is all it must cover.
constexpr ngtcp2_duration RETRY_TOKEN_LIFETIME = 10ull * NGTCP2_SECONDS;
// Smallest datagram that may carry a client's first Initial.
constexpr std::size_t MIN_INITIAL_DATAGRAM = 1200;
// Datagrams read per receive call, and the room for each: the largest
// datagram a peer may send (each connection says so in its transport
// parameters). 64 slots of that are about 560 KiB of address space per
// endpoint, whose pages cost memory only as datagrams reach them.
constexpr std::size_t RX_BATCH = 64;
constexpr std::size_t RX_SLOT = udp::MAX_PAYLOAD;
// A send batch this large leaves before its scope ends.
constexpr std::size_t TX_BATCH_BYTES = 1 << 20;
// So does one that serves this many connections: an event fanned out to a
// shard's members leaves a few dozen at a time, so the first members get
// it without waiting for every other member's packet to be sealed. One
// connection's run of packets is never cut by it (its segmented send).
constexpr std::size_t TX_BATCH_FLOWS = 16;

const ngtcp2_sockaddr* sockaddr_of(const asio::ip::udp::endpoint& ep) {
  return reinterpret_cast<const ngtcp2_sockaddr*>(ep.data());
}

ngtcp2_cid fresh_cid() {
  ngtcp2_cid cid;
  cid.datalen = CID_LEN;
  gnutls_rnd(GNUTLS_RND_RANDOM, cid.data, CID_LEN);
  return cid;
}

}  // namespace

ShardGroup::ShardGroup() { gnutls_rnd(GNUTLS_RND_KEY, token_secret.data(), token_secret.size()); }

std::optional<std::uint8_t> ShardGroup::moved_to(const Cid& cid) {
  if (moved_count.load(std::memory_order_acquire) == 0) return std::nullopt;
  std::lock_guard lock(moved_mutex);
  const std::uint8_t* to = moved.find(cid);
  if (!to) return std::nullopt;
  return *to;
}

void ShardGroup::forget_moved(const std::vector<Cid>& cids) {
  std::lock_guard lock(moved_mutex);
  for (const auto& c : cids) moved.erase(c);
  moved_count.store(moved.size(), std::memory_order_release);
}

EndpointCore::EndpointCore(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket,
                           std::shared_ptr<ShardGroup> group, std::uint8_t index, bool one_thread)
    : home_(executor),
      // A loop that one thread runs serializes by itself: a strand over it
      // would only add a queue and a lock to every post.
      strand_(one_thread ? executor : asio::any_io_executor(asio::make_strand(executor))),
      own_loop_(one_thread ? &asio::query(executor, asio::execution::context) : nullptr), socket_(std::move(socket)), group_(std::move(group)),
      index_(index), rx_(RX_BATCH, RX_SLOT), timer_(strand_, asio::steady_timer::time_point::max()),
      relay_wake_(strand_), lone_packet_(new std::uint8_t[udp::MAX_PAYLOAD]) {
  std::error_code ec;
  local = socket_->handle().local_endpoint(ec);
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd >= 0) relay_wake_.assign(fd, ec);
}

bool EndpointCore::on_own_thread() const { return own_loop_ && own_loop_ == current_shard_loop(); }

EndpointCore::~EndpointCore() {
  if (server_cred_) gnutls_certificate_free_credentials(server_cred_);
}

Status EndpointCore::init_server(const ServerConfig& config) {
  auto cred = make_server_credentials(config.identity);
  if (!cred) return cred.error();
  server_cred_ = *cred;
  server_transport_ = config.transport;
  return {};
}

void EndpointCore::start() {
  asio::co_spawn(strand_, receive_loop(), asio::detached);
  asio::co_spawn(strand_, timer_loop(), asio::detached);
  if (relay_wake_.is_open()) asio::co_spawn(strand_, relay_loop(), asio::detached);
}

void EndpointCore::set_timer(ConnectionCore& conn, ngtcp2_tstamp at) {
  timers_.set(conn, at);
  // The system timer moves only when the earliest expiry comes sooner; when
  // it fires early it is set again for what is then due. Within a batch it
  // moves once, at the end, however many connections re-armed.
  if (timers_.earliest() >= timer_at_) return;
  if (tx_depth_ > 0) {
    timer_dirty_ = true;
    return;
  }
  arm_system_timer();
}

void EndpointCore::end_tx_batch() {
  flush_tx();
  if (timer_dirty_) {
    timer_dirty_ = false;
    if (timers_.earliest() < timer_at_) arm_system_timer();
  }
}

void EndpointCore::arm_system_timer() {
  timer_at_ = timers_.earliest();
  timer_.expires_at(timer_at_ == UINT64_MAX ? asio::steady_timer::time_point::max()
                                            : asio::steady_timer::time_point(std::chrono::nanoseconds(timer_at_)));
}

asio::awaitable<void> EndpointCore::timer_loop() {
  auto keep = shared_from_this();
  std::vector<std::shared_ptr<ConnectionCore>> due;
  for (;;) {
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (closed_) co_return;
    const ngtcp2_tstamp now = now_ts();
    if (now < timer_at_) continue;  // moved sooner or later meanwhile: wait again
    // What is due now; expiries set while these run wait for the next turn,
    // so a connection that is due again at once can't hold the strand.
    while (ConnectionCore* c = timers_.pop_due(now)) due.push_back(c->shared_from_this());
    {
      TxBatchScope batch(*this);
      for (auto& c : due) c->on_timer(now);
    }
    due.clear();
    arm_system_timer();
  }
}

asio::awaitable<void> EndpointCore::receive_loop() {
  auto keep = shared_from_this();
  for (;;) {
    auto [ec] = co_await socket_->handle().async_wait(asio::socket_base::wait_read,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
    if (closed_) co_return;
    if (ec) {
      spdlog::warn("quic endpoint receive failed: {}", ec.message());
      co_return;
    }
    // Read what is queued, then let each touched connection answer once;
    // what they send leaves together.
    ReceiveBatch batch(*this);
    auto rec = socket_->receive_batch(rx_);
    bump(receive_calls);
    if (rec == asio::error::would_block || closed_) continue;
    if (rec) continue;  // e.g. an ICMP error reported on the socket
    bump(packets_in, rx_.size());
    for (std::size_t i = 0; i < rx_.size() && !closed_; ++i)
      if (auto conn = route(rx_.data(i), rx_.meta(i), false)) touch(conn);
  }
}

namespace {
thread_local EndpointCore* t_batch = nullptr;
}  // namespace

EndpointCore::ReceiveBatch::ReceiveBatch(EndpointCore& e) : e_(e), tx_(e), outer_(t_batch) { t_batch = &e; }

EndpointCore::ReceiveBatch::~ReceiveBatch() {
  // Other shards start on their share while this one answers its own.
  e_.relay_out_.hand_over();
  // Answers may touch more connections (none do now); each runs once.
  for (std::size_t i = 0; i < e_.touched_.size(); ++i) {
    auto c = std::move(e_.touched_[i]);
    c->touched_ = false;
    c->after_event();
  }
  e_.touched_.clear();
  t_batch = outer_;
}

EndpointCore* EndpointCore::batch_here() { return t_batch; }

void EndpointCore::touch(const std::shared_ptr<ConnectionCore>& conn) {
  if (conn->touched_) return;
  conn->touched_ = true;
  touched_.push_back(conn);
}

void EndpointCore::relay(const std::shared_ptr<ConnectionCore>& target,
                         const std::shared_ptr<const std::vector<std::uint8_t>>& data) {
  // A target moving here is not ours until it arrives: it gets the
  // datagram by hand-off, after its arrival.
  if (target->endpoint() == this && target->attached_) {
    if (target->queue_datagram(data)) touch(target);
    return;
  }
  relay_out_.add(target, data);
}

void RelayOutbox::add(const std::shared_ptr<ConnectionCore>& conn,
                      const std::shared_ptr<const std::vector<std::uint8_t>>& data) {
  EndpointCore* to = conn->endpoint();
  auto share = std::find_if(shares_.begin(), shares_.end(), [&](const auto& e) { return e.first == to; });
  if (share == shares_.end()) {
    shares_.emplace_back(to, std::vector<RelayItem>{});
    share = shares_.end() - 1;
  }
  share->second.push_back(RelayItem{conn, data, nullptr, 0, 0});
}

void RelayOutbox::add(RelayItem item) {
  EndpointCore* to = item.conn->endpoint();
  auto share = std::find_if(shares_.begin(), shares_.end(), [&](const auto& e) { return e.first == to; });
  if (share == shares_.end()) {
    shares_.emplace_back(to, std::vector<RelayItem>{});
    share = shares_.end() - 1;
  }
  share->second.push_back(std::move(item));
}

void RelayOutbox::hand_over() {
  for (auto& [endpoint, items] : shares_)
    if (!items.empty()) endpoint->relay_in(items);
}

void RelayOutbox::drop() {
  for (auto& [endpoint, items] : shares_) items.clear();
}

void EndpointCore::relay_in(std::vector<RelayItem>& items) {
  bool wake = false;
  {
    std::lock_guard lock(relay_mutex_);
    wake = relay_in_.empty();
    for (auto& i : items) relay_in_.push_back(std::move(i));
  }
  items.clear();
  if (wake) wake_relay();
}

void EndpointCore::relay_in(RelayItem item) {
  bool wake = false;
  {
    std::lock_guard lock(relay_mutex_);
    wake = relay_in_.empty();
    relay_in_.push_back(std::move(item));
  }
  if (wake) wake_relay();
}

// One wake-up for everything that arrives before the strand gets to it.
void EndpointCore::wake_relay() {
  const std::uint64_t one = 1;
  if (!relay_wake_.is_open() || ::write(relay_wake_.native_handle(), &one, sizeof one) != sizeof one)
    asio::post(strand_, [self = shared_from_this()] { self->drain_relay(); });
}

asio::awaitable<void> EndpointCore::relay_loop() {
  auto keep = shared_from_this();
  for (;;) {
    auto [ec] = co_await relay_wake_.async_wait(asio::posix::stream_descriptor::wait_read,
                                                asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || closed_) co_return;
    std::uint64_t count = 0;
    (void)::read(relay_wake_.native_handle(), &count, sizeof count);
    drain_relay();
  }
}

void EndpointCore::drain_relay() {
  {
    std::lock_guard lock(relay_mutex_);
    relaying_.swap(relay_in_);
  }
  if (closed_) {
    for (auto& item : relaying_)
      if (item.observer) item.observer->frame_done(item.tag, FrameOutcome::failed);
    relaying_.clear();
    return;
  }
  ReceiveBatch batch(*this);
  for (auto& item : relaying_) {
    const auto& conn = item.conn;
    const auto& data = item.data;
    if (conn->endpoint() != this) {
      relay_out_.add(std::move(item));  // it moved on: after it
    } else if (!conn->attached_) {
      waiting_.push_back(std::move(item));  // it arrives shortly
    } else if (item.observer) {
      conn->take_relayed(item);
    } else if (conn->queue_datagram(data)) {
      touch(conn);
    }
  }
  relaying_.clear();
  // Datagrams for a connection still on its way here: taken again once it
  // has arrived (its arrival is already queued on this strand).
  if (!waiting_.empty()) {
    asio::post(strand_, [self = shared_from_this()] {
      {
        std::lock_guard lock(self->relay_mutex_);
        if (self->relay_in_.empty()) self->relay_in_.swap(self->waiting_);
        else
          for (auto& i : self->waiting_) self->relay_in_.push_back(std::move(i));
      }
      self->waiting_.clear();
      self->drain_relay();
    });
  }
}

void EndpointCore::want_flush(std::shared_ptr<ConnectionCore> conn) {
  flush_wanted_.push_back(std::move(conn));
  if (flushes_posted_ || application_ops_ > 0) return;  // an application's operation flushes as it ends
  flushes_posted_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->run_flushes(); });
}

void EndpointCore::end_application_ops() {
  if (flush_wanted_.empty()) return;
  if (tx_depth_ == 0) {
    run_flushes();  // a handler posted before finds nothing left
    return;
  }
  // Started inside a batch: flushed after it, as any other wish.
  if (flushes_posted_) return;
  flushes_posted_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->run_flushes(); });
}

void EndpointCore::run_flushes() {
  flushes_posted_ = false;
  TxBatchScope batch(*this);
  // Swapped, not moved out: both lists keep their room for the next round.
  flushing_.swap(flush_wanted_);
  for (auto& c : flushing_) {
    if (c->endpoint() != this || !c->attached_) continue;  // moved away: flushed where it went
    c->flush_posted_ = false;
    c->after_event();
  }
  flushing_.clear();
}

void EndpointCore::flush_tx() {
  if (tx_.empty()) return;
  bump(send_calls);
  if (socket_->handle().is_open()) socket_->send_batch(tx_);
  tx_.clear();
}

std::shared_ptr<ConnectionCore> EndpointCore::route(std::span<const std::uint8_t> data, const udp::RecvMeta& meta,
                                                    bool stray) {
  if (data.empty()) {  // nothing to decode (the decoder must not see one)
    if (is_server()) dropped_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  ngtcp2_version_cid vc;
  int vrv = ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), CID_LEN);
  if (vrv == NGTCP2_ERR_VERSION_NEGOTIATION && is_server()) {
    send_version_negotiation(vc, meta);
    return nullptr;
  }
  if (vrv != 0) {
    if (is_server()) dropped_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  asio::ip::udp::endpoint path_local = local;
  if (is_server() && meta.local) path_local = asio::ip::udp::endpoint(*meta.local, local.port());
  // A version negotiation packet's id may be longer than any id of ours
  // (the decoder checks the length only for versions it speaks).
  if (vc.dcidlen > Cid::MAX) {
    if (is_server()) dropped_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  const Cid dcid(vc.dcid, vc.dcidlen);
  if (auto* found = by_cid_.find(dcid)) {
    auto conn = *found;
    conn->on_packet(data, meta.from, path_local, meta.ecn);
    return conn;
  }
  if (!is_server()) return nullptr;
  if (vc.dcidlen == CID_LEN) {
    // An id of a connection that moved to another shard.
    if (auto to = group_->moved_to(dcid)) {
      // Ours but not yet arrived: read again after the arrival.
      if (*to != index_ || arrivals_.load(std::memory_order_acquire) > 0) hand_off(*to, data, meta);
      else dropped_.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
  }
  // Without the steering program the kernel spreads datagrams over the
  // shards by address and port; one
  // whose sender moved (a NAT that rebinds) may reach another shard. Ids we
  // chose name their shard; a client's first Initial (its own random id)
  // starts an attempt wherever it lands.
  const bool long_header = (data[0] & 0x80) != 0;
  const bool initial = long_header && ((data[0] & 0x30) >> 4) == 0;
  const std::size_t shards = group_->cores.size();
  if (!initial && !stray && shards > 1 && vc.dcidlen == CID_LEN) {
    const std::size_t owner = vc.dcid[0] % shards;
    if (owner != index_) {
      hand_off(owner, data, meta);
      return nullptr;
    }
    // An id of ours that no connection here has yet: a connection on its
    // way here gave its peer fresh ids before its arrival ran here. Read
    // again after the arrival (a datagram in it would be lost for good).
    if (!long_header && arrivals_.load(std::memory_order_acquire) > 0) {
      hand_off(index_, data, meta);
      return nullptr;
    }
  }
  if (long_header && !stray) return on_new_attempt(data, meta, path_local);
  if (stray) dropped_.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

void EndpointCore::hand_off(std::size_t owner, std::span<const std::uint8_t> data, const udp::RecvMeta& meta) {
  auto target = group_->cores[owner].lock();
  if (!target) return;
  auto d = std::make_unique<StrayDatagram>();
  d->bytes.assign(data.begin(), data.end());
  d->meta = meta;
  strays_handed_off.fetch_add(1, std::memory_order_relaxed);
  // One wake-up per batch: the owner takes everything queued when it runs.
  if (target->strays_.push(std::move(d))) asio::post(target->strand_, [target] { target->drain_strays(); });
}

void EndpointCore::drain_strays() {
  // A connection on its way here may own some of them: after its arrival.
  if (arrivals_.load(std::memory_order_acquire) > 0) {
    asio::post(strand_, [self = shared_from_this()] { self->drain_strays(); });
    return;
  }
  ReceiveBatch batch(*this);
  for (auto& d : strays_.take_all()) {
    if (closed_) continue;
    if (auto conn = route(d->bytes, d->meta, true)) touch(conn);
  }
}

void EndpointCore::deliver_accepted(const std::shared_ptr<ConnectionCore>& conn) {
  if (index_ == 0) {
    accept_queue_.push_back(conn);
    ops_.poll_all();
    return;
  }
  // Shard 0 answers Endpoint::accept for every shard; the connection itself
  // stays on this one.
  auto first = group_->cores[0].lock();
  if (!first) return;
  asio::post(first->strand_, [first, conn] {
    if (first->closed_) return;
    first->accept_queue_.push_back(conn);
    first->ops_.poll_all();
  });
}

std::shared_ptr<ConnectionCore> EndpointCore::on_new_attempt(std::span<const std::uint8_t> data,
                                                             const udp::RecvMeta& meta,
                                                             const asio::ip::udp::endpoint& path_local) {
  // Nothing below allocates for an attempt until it is accepted: garbage,
  // refused and retried attempts leave no state.
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data.data(), data.size()) != 0 || hd.type != NGTCP2_PKT_INITIAL) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  ngtcp2_cid original_dcid;
  bool validated = false;
  if (hd.token.len > 0) {
    // Only our own Retry tokens are issued; anything else fails validation.
    if (hd.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY ||
        ngtcp2_crypto_verify_retry_token(&original_dcid, hd.token.base, hd.token.len, group_->token_secret.data(),
                                         group_->token_secret.size(), hd.version, sockaddr_of(meta.from),
                                         static_cast<ngtcp2_socklen>(meta.from.size()), &hd.dcid,
                                         RETRY_TOKEN_LIFETIME, now_ts()) != 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    validated = true;
  }

  AdmissionDecision decision;
  std::shared_ptr<const AdmissionHook> hook;
  {
    std::lock_guard lock(group_->hook_mutex);
    hook = group_->hook;
  }
  if (hook && *hook) decision = (*hook)(meta.from.address(), validated);
  if (decision.kind == AdmissionDecision::Kind::accept && group_->half_open.load() >= Endpoint::MAX_HALF_OPEN) {
    decision.kind = validated ? AdmissionDecision::Kind::refuse : AdmissionDecision::Kind::retry;
    decision.ticket.reset();
  }
  switch (decision.kind) {
    case AdmissionDecision::Kind::refuse:
      send_refusal(hd, meta);
      return nullptr;
    case AdmissionDecision::Kind::retry:
      if (validated) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
      } else {
        send_retry(hd, meta);
      }
      return nullptr;
    case AdmissionDecision::Kind::accept:
      break;
  }

  auto conn = std::make_shared<ConnectionCore>(shared_from_this(), true, server_transport_);
  conn->admission_ticket = std::move(decision.ticket);
  if (auto st = conn->init_server(hd, meta.from, path_local, server_cred_, validated ? &original_dcid : nullptr);
      !st) {
    spdlog::debug("quic: could not accept an attempt from {}: {}", meta.from.address().to_string(), st.message());
    forget(*conn);
    return nullptr;
  }
  conn->half_open_ = true;
  group_->half_open.fetch_add(1);
  accepted_.fetch_add(1, std::memory_order_relaxed);
  connections_[conn.get()] = conn;
  connection_count.store(connections_.size());
  conn->on_packet(data, meta.from, path_local, meta.ecn);
  if (!conn->forgotten_) deliver_accepted(conn);
  return conn;
}

void EndpointCore::send_retry(const ngtcp2_pkt_hd& hd, const udp::RecvMeta& meta) {
  std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  ngtcp2_cid scid = fresh_cid();
  tag_cid(scid.data);
  ngtcp2_ssize tokenlen = ngtcp2_crypto_generate_retry_token(
      token, group_->token_secret.data(), group_->token_secret.size(), hd.version, sockaddr_of(meta.from),
      static_cast<ngtcp2_socklen>(meta.from.size()), &scid, &hd.dcid, now_ts());
  if (tokenlen < 0) return;
  std::uint8_t buf[MAX_PACKET];
  ngtcp2_ssize n = ngtcp2_crypto_write_retry(buf, sizeof buf, hd.version, &hd.scid, &scid, &hd.dcid, token,
                                             static_cast<std::size_t>(tokenlen));
  if (n <= 0) return;
  retried_.fetch_add(1, std::memory_order_relaxed);
  send(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), meta.from, meta.local, 0);
}

void EndpointCore::send_refusal(const ngtcp2_pkt_hd& hd, const udp::RecvMeta& meta) {
  static constexpr std::string_view reason = "connection refused";
  std::uint8_t buf[MAX_PACKET];
  ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(
      buf, sizeof buf, hd.version, &hd.scid, &hd.dcid, NGTCP2_CONNECTION_REFUSED,
      reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  if (n <= 0) return;
  refused_.fetch_add(1, std::memory_order_relaxed);
  send(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), meta.from, meta.local, 0);
}

void EndpointCore::send_version_negotiation(const ngtcp2_version_cid& vc, const udp::RecvMeta& meta) {
  // Answer only datagrams as large as a first Initial, so that the answer
  // never amplifies what a spoofed sender sent.
  if (meta.length < MIN_INITIAL_DATAGRAM) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::uint8_t buf[MAX_PACKET];
  std::uint8_t unused = 0;
  gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
  const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(buf, sizeof buf, unused, vc.scid, vc.scidlen, vc.dcid,
                                                        vc.dcidlen, versions, std::size(versions));
  if (n <= 0) return;
  send(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), meta.from, meta.local, 0);
}

void EndpointCore::set_admission_hook(AdmissionHook hook) {
  auto shared = std::make_shared<const AdmissionHook>(std::move(hook));
  std::lock_guard lock(group_->hook_mutex);
  group_->hook = std::move(shared);
}

AdmissionStats EndpointCore::admission_stats() const {
  return AdmissionStats{accepted_.load(), retried_.load(), refused_.load(), dropped_.load()};
}

void EndpointCore::leave_half_open(ConnectionCore& conn) {
  if (!conn.half_open_) return;
  conn.half_open_ = false;
  group_->half_open.fetch_sub(1);
}

Result<Connection> EndpointCore::connect(const asio::ip::udp::endpoint& remote, ClientConfig config) {
  if (closed_) return make_error("endpoint closed");
  auto conn = std::make_shared<ConnectionCore>(shared_from_this(), false, config.transport);
  if (auto st = conn->init_client(remote, std::move(config)); !st) {
    forget(*conn);
    return st.error();
  }
  connections_[conn.get()] = conn;
  connection_count.store(connections_.size());
  conn->schedule_flush();
  return Connection(std::make_shared<ConnectionRef>(conn));
}

std::optional<Result<Connection>> EndpointCore::try_accept() {
  if (!accept_queue_.empty()) {
    auto conn = std::move(accept_queue_.front());
    accept_queue_.pop_front();
    return Result<Connection>(Connection(std::make_shared<ConnectionRef>(std::move(conn))));
  }
  if (closed_) return Result<Connection>(make_error("endpoint closed"));
  return std::nullopt;
}

void EndpointCore::close_all(std::uint64_t code, const std::string& reason) {
  if (closed_) return;
  flush_tx();
  closed_ = true;
  closing_code_ = code;
  closing_reason_ = reason;
  auto conns = connections_;
  for (auto& [ptr, conn] : conns) {
    conn->close(code, reason);
    forget(*conn);
    conn->after_event();
  }
  accept_queue_.clear();
  // Datagrams still on their way here hold connections, which hold this.
  {
    std::lock_guard lock(relay_mutex_);
    relay_in_.clear();
  }
  relay_out_.drop();
  ops_.fail_all(make_error("endpoint closed"));
  std::error_code ec;
  socket_->handle().close(ec);
  timer_.cancel();
  relay_wake_.close(ec);
  closed_everywhere.store(true);
}

void EndpointCore::send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                        const std::optional<asio::ip::address>& source, std::uint8_t ecn, const void* flow) {
  if (closed_ && !socket_->handle().is_open()) return;
  bump(packets_out);
  bump(bytes_out, data.size());
  // A full socket buffer drops the packet; QUIC's loss recovery resends it.
  if (tx_depth_ == 0) {
    bump(send_calls);
    (void)socket_->send(data, to, source, ecn);
    return;
  }
  if (tx_.flows() >= TX_BATCH_FLOWS && (!flow || tx_.items().back().flow != flow)) flush_tx();
  tx_.add(data, to, source, ecn, flow);
  if (tx_.bytes() >= TX_BATCH_BYTES) flush_tx();
}

std::span<std::uint8_t> EndpointCore::packet_room(const void* flow) {
  if (tx_depth_ == 0) return {lone_packet_.get(), udp::MAX_PAYLOAD};
  // As send() does before it adds: a batch that serves enough other
  // connections leaves first.
  if (tx_.flows() >= TX_BATCH_FLOWS && (!flow || tx_.items().back().flow != flow)) flush_tx();
  return tx_.room(udp::MAX_PAYLOAD).first(udp::MAX_PAYLOAD);
}

void EndpointCore::send_written(std::size_t length, const asio::ip::udp::endpoint& to,
                                const std::optional<asio::ip::address>& source, std::uint8_t ecn, const void* flow) {
  if (tx_depth_ == 0) {
    send(std::span<const std::uint8_t>(lone_packet_.get(), length), to, source, ecn, flow);
    return;
  }
  if (closed_ && !socket_->handle().is_open()) return;
  bump(packets_out);
  bump(bytes_out, length);
  tx_.add_written(length, to, source, ecn, flow);
  if (tx_.bytes() >= TX_BATCH_BYTES) flush_tx();
}

void EndpointCore::add_cid(const Cid& cid, const std::shared_ptr<ConnectionCore>& conn) {
  by_cid_.put(cid, conn);
}

std::vector<std::uint8_t> EndpointCore::take_tx_chunk() {
  if (spare_tx_chunks_.empty()) {
    std::vector<std::uint8_t> c;
    c.reserve(SMALL_TX_CHUNK);
    return c;
  }
  auto c = std::move(spare_tx_chunks_.back());
  spare_tx_chunks_.pop_back();
  return c;
}

void EndpointCore::give_tx_chunk(std::vector<std::uint8_t>&& chunk) {
  // A fan-out fills a chunk or two on every member's stream at once and
  // their acknowledgements free them soon after: a few per connection are
  // kept, so that steady traffic reuses them instead of allocating.
  const std::size_t keep = std::max(MIN_SPARE_TX_CHUNKS, SPARE_TX_CHUNKS_PER_CONNECTION * connections_.size());
  if (chunk.capacity() != SMALL_TX_CHUNK || spare_tx_chunks_.size() >= keep) return;
  chunk.clear();
  spare_tx_chunks_.push_back(std::move(chunk));
}

void EndpointCore::remove_cid(const Cid& cid) { by_cid_.erase(cid); }

std::shared_ptr<EndpointCore> EndpointCore::shard(std::size_t i) const {
  return i < group_->cores.size() ? group_->cores[i].lock() : nullptr;
}

void EndpointCore::release_moving(ConnectionCore& conn) {
  for (auto& cid : conn.cids_) by_cid_.erase(cid);
  timers_.remove(conn);
  connections_.erase(&conn);
  connection_count.store(connections_.size());
}

void EndpointCore::adopt(const std::shared_ptr<ConnectionCore>& conn) {
  arrivals_.fetch_sub(1, std::memory_order_acq_rel);
  for (auto& cid : conn->cids_) by_cid_.put(cid, conn);
  connections_[conn.get()] = conn;
  connection_count.store(connections_.size());
  if (closed_) {
    // Closed while it was on its way: it goes as every other one did.
    conn->close(closing_code_, closing_reason_);
    forget(*conn);
  }
}

void EndpointCore::forget(ConnectionCore& conn) {
  if (conn.forgotten_) return;
  conn.forgotten_ = true;
  leave_half_open(conn);
  for (auto& cid : conn.cids_) by_cid_.erase(cid);
  if (conn.moved_) group_->forget_moved(conn.cids_);
  conn.cids_.clear();
  timers_.remove(conn);
  conn.armed_for_ = UINT64_MAX;
  if (!conn.ended()) conn.finish_close(CloseInfo{CloseInfo::Kind::transport, false, 0, "endpoint closed"}, false);
  auto keep = conn.shared_from_this();
  connections_.erase(&conn);
  connection_count.store(connections_.size());
}

}  // namespace detail

Result<std::unique_ptr<Endpoint>> Endpoint::create(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket,
                                                   std::optional<ServerConfig> server) {
  auto group = std::make_shared<detail::ShardGroup>();
  auto core = std::make_shared<detail::EndpointCore>(std::move(executor), std::move(socket), group, 0);
  group->cores.push_back(core);
  if (server) {
    if (auto st = core->init_server(*server); !st) return st.error();
  }
  core->start();
  return std::unique_ptr<Endpoint>(new Endpoint({std::move(core)}));
}

Result<std::unique_ptr<Endpoint>> Endpoint::create_sharded(std::vector<asio::any_io_executor> executors,
                                                           std::vector<std::unique_ptr<udp::Socket>> sockets,
                                                           ServerConfig server) {
  if (sockets.empty() || sockets.size() != executors.size() || sockets.size() > 256)
    return make_error("a sharded endpoint needs 1 to 256 sockets, one per executor");
  auto group = std::make_shared<detail::ShardGroup>();
  std::vector<std::shared_ptr<detail::EndpointCore>> cores;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    auto core = std::make_shared<detail::EndpointCore>(executors[i], std::move(sockets[i]), group,
                                                       static_cast<std::uint8_t>(i), true);
    if (auto st = core->init_server(server); !st) return st.error();
    group->cores.push_back(core);
    cores.push_back(std::move(core));
  }
  if (server.steer_by_connection_id && cores.size() > 1) {
    const int fd = cores.front()->socket_fd();
    if (auto ec = udp::attach_cid_steering(fd, cores.size()); !ec) {
      group->steering_fd = fd;
      group->steered.store(true);
    } else {
      spdlog::debug("quic: datagrams are not steered by connection id ({}); shards hand them on", ec.message());
    }
  }
  for (auto& c : cores) c->start();
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(cores)));
}

Endpoint::~Endpoint() { close(0, ""); }

asio::ip::udp::endpoint Endpoint::local_address() const { return core_->local; }

bool Endpoint::is_server() const { return core_->is_server(); }

asio::awaitable<Result<Connection>> Endpoint::connect(asio::ip::udp::endpoint remote, ClientConfig config) {
  auto core = core_;
  return detail::async_op<Result<Connection>>(
      core_, [core, remote, config = std::move(config)]() mutable -> std::optional<Result<Connection>> {
        return core->connect(remote, std::move(config));
      });
}

asio::awaitable<Result<Connection>> Endpoint::accept() {
  auto core = core_;
  return detail::async_op<Result<Connection>>(core_, [core] { return core->try_accept(); });
}

void Endpoint::close(std::uint64_t code, std::string reason) {
  for (auto& c : cores_) asio::post(c->strand(), [core = c, code, reason] { core->close_all(code, reason); });
}

bool Endpoint::closed() const {
  for (auto& c : cores_)
    if (!c->closed_everywhere.load()) return false;
  return true;
}

std::size_t Endpoint::connection_count() const {
  std::size_t n = 0;
  for (auto& c : cores_) n += c->connection_count.load();
  return n;
}

std::vector<std::size_t> Endpoint::connections_per_shard() const {
  std::vector<std::size_t> out;
  for (auto& c : cores_) out.push_back(c->connection_count.load());
  return out;
}

TrafficStats Endpoint::traffic() const {
  TrafficStats t;
  for (auto& c : cores_) {
    t.packets_out += c->packets_out.load(std::memory_order_relaxed);
    t.bytes_out += c->bytes_out.load(std::memory_order_relaxed);
    t.send_calls += c->send_calls.load(std::memory_order_relaxed);
    t.packets_in += c->packets_in.load(std::memory_order_relaxed);
    t.receive_calls += c->receive_calls.load(std::memory_order_relaxed);
  }
  return t;
}

LossStats Endpoint::loss() const {
  LossStats l;
  for (auto& c : cores_) {
    l.lost_packets += c->lost_packets.load(std::memory_order_relaxed);
    l.probe_timeouts += c->probe_timeouts.load(std::memory_order_relaxed);
    l.congestion_events += c->congestion_events.load(std::memory_order_relaxed);
  }
  return l;
}

std::uint64_t Endpoint::strays_handed_off() const {
  std::uint64_t n = 0;
  for (auto& c : cores_) n += c->strays_handed_off.load();
  return n;
}

bool Endpoint::steered() const { return core_->group().steered.load(); }

void Endpoint::stop_steering() {
  auto& group = core_->group();
  if (!group.steered.exchange(false)) return;
  (void)udp::detach_cid_steering(group.steering_fd);
}

void Endpoint::set_admission_hook(AdmissionHook hook) { core_->set_admission_hook(std::move(hook)); }

AdmissionStats Endpoint::admission_stats() const {
  AdmissionStats sum{};
  for (auto& c : cores_) {
    const AdmissionStats s = c->admission_stats();
    sum.accepted += s.accepted;
    sum.retried += s.retried;
    sum.refused += s.refused;
    sum.dropped += s.dropped;
  }
  return sum;
}

void stop_shard_threads() { detail::stop_shard_threads(); }

}  // namespace tovra::quic
