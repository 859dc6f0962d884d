// The endpoint: its socket's receive loop, routing of packets to connections
// by connection id, new attempts on a server, and shutdown.
#include "quic/endpoint.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <spdlog/spdlog.h>

#include "quic/core.h"

namespace tovra::quic {
namespace detail {
namespace {

// How long a Retry token stays good: one round trip is all it must cover.
constexpr ngtcp2_duration RETRY_TOKEN_LIFETIME = 10ull * NGTCP2_SECONDS;
// Smallest datagram that may carry a client's first Initial.
constexpr std::size_t MIN_INITIAL_DATAGRAM = 1200;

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

EndpointCore::EndpointCore(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket)
    : strand_(asio::make_strand(executor)), socket_(std::move(socket)) {
  std::error_code ec;
  local = socket_->handle().local_endpoint(ec);
  rx_buf_.resize(65536);
  gnutls_rnd(GNUTLS_RND_KEY, token_secret_.data(), token_secret_.size());
}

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

void EndpointCore::start() { asio::co_spawn(strand_, receive_loop(), asio::detached); }

asio::awaitable<void> EndpointCore::receive_loop() {
  auto keep = shared_from_this();
  std::vector<std::shared_ptr<ConnectionCore>> touched;
  for (;;) {
    auto [ec] = co_await socket_->handle().async_wait(asio::socket_base::wait_read,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
    if (closed_) co_return;
    if (ec) {
      spdlog::warn("quic endpoint receive failed: {}", ec.message());
      co_return;
    }
    // Read what is queued, then let each touched connection answer once.
    for (int i = 0; i < 64 && !closed_; ++i) {
      udp::RecvMeta meta;
      auto rec = socket_->try_receive(rx_buf_, meta);
      if (rec == asio::error::would_block) break;
      if (rec) continue;  // e.g. an ICMP error reported on the socket
      std::span<const std::uint8_t> data(rx_buf_.data(), meta.length);
      ngtcp2_version_cid vc;
      int vrv = ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), CID_LEN);
      if (vrv == NGTCP2_ERR_VERSION_NEGOTIATION && is_server()) {
        send_version_negotiation(vc, meta);
        continue;
      }
      if (vrv != 0) {
        if (is_server()) dropped_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      asio::ip::udp::endpoint path_local = local;
      if (is_server() && meta.local) path_local = asio::ip::udp::endpoint(*meta.local, local.port());
      auto it = by_cid_.find(cid_key(vc.dcid, vc.dcidlen));
      std::shared_ptr<ConnectionCore> conn;
      if (it != by_cid_.end()) {
        conn = it->second;
        conn->on_packet(data, meta.from, path_local, meta.ecn);
      } else if (is_server() && (data[0] & 0x80)) {
        conn = on_new_attempt(data, meta, path_local);
      }
      if (conn && std::find(touched.begin(), touched.end(), conn) == touched.end()) touched.push_back(conn);
    }
    for (auto& c : touched) c->after_event();
    touched.clear();
  }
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
        ngtcp2_crypto_verify_retry_token(&original_dcid, hd.token.base, hd.token.len, token_secret_.data(),
                                         token_secret_.size(), hd.version, sockaddr_of(meta.from),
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
    std::lock_guard lock(hook_mutex_);
    hook = hook_;
  }
  if (hook && *hook) decision = (*hook)(meta.from.address(), validated);
  if (decision.kind == AdmissionDecision::Kind::accept && half_open_ >= Endpoint::MAX_HALF_OPEN) {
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
  ++half_open_;
  accepted_.fetch_add(1, std::memory_order_relaxed);
  connections_[conn.get()] = conn;
  connection_count.store(connections_.size());
  conn->on_packet(data, meta.from, path_local, meta.ecn);
  if (!conn->forgotten_) accept_queue_.push_back(conn);
  ops_.poll_all();
  return conn;
}

void EndpointCore::send_retry(const ngtcp2_pkt_hd& hd, const udp::RecvMeta& meta) {
  std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  ngtcp2_cid scid = fresh_cid();
  ngtcp2_ssize tokenlen = ngtcp2_crypto_generate_retry_token(
      token, token_secret_.data(), token_secret_.size(), hd.version, sockaddr_of(meta.from),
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
  std::lock_guard lock(hook_mutex_);
  hook_ = std::move(shared);
}

AdmissionStats EndpointCore::admission_stats() const {
  return AdmissionStats{accepted_.load(), retried_.load(), refused_.load(), dropped_.load()};
}

void EndpointCore::handshake_finished(ConnectionCore& conn) {
  if (!conn.half_open_) return;
  conn.half_open_ = false;
  --half_open_;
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
  closed_ = true;
  auto conns = connections_;
  for (auto& [ptr, conn] : conns) {
    conn->close(code, reason);
    forget(*conn);
    conn->after_event();
  }
  accept_queue_.clear();
  ops_.fail_all(make_error("endpoint closed"));
  std::error_code ec;
  socket_->handle().close(ec);
}

void EndpointCore::send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                        const std::optional<asio::ip::address>& source, std::uint8_t ecn) {
  if (closed_ && !socket_->handle().is_open()) return;
  // A full socket buffer drops the packet; QUIC's loss recovery resends it.
  (void)socket_->send(data, to, source, ecn);
}

void EndpointCore::add_cid(const std::string& cid, const std::shared_ptr<ConnectionCore>& conn) {
  by_cid_[cid] = conn;
}

void EndpointCore::remove_cid(const std::string& cid) { by_cid_.erase(cid); }

void EndpointCore::forget(ConnectionCore& conn) {
  if (conn.forgotten_) return;
  conn.forgotten_ = true;
  handshake_finished(conn);
  for (auto& cid : conn.cids_) by_cid_.erase(cid);
  conn.cids_.clear();
  std::error_code ec;
  conn.timer_.cancel();
  if (!conn.ended()) conn.finish_close(CloseInfo{CloseInfo::Kind::transport, false, 0, "endpoint closed"}, false);
  auto keep = conn.shared_from_this();
  connections_.erase(&conn);
  connection_count.store(connections_.size());
}

}  // namespace detail

Result<std::unique_ptr<Endpoint>> Endpoint::create(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket,
                                                   std::optional<ServerConfig> server) {
  auto core = std::make_shared<detail::EndpointCore>(std::move(executor), std::move(socket));
  if (server) {
    if (auto st = core->init_server(*server); !st) return st.error();
  }
  core->start();
  return std::unique_ptr<Endpoint>(new Endpoint(std::move(core)));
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
  asio::post(core_->strand(), [core = core_, code, reason = std::move(reason)] { core->close_all(code, reason); });
}

std::size_t Endpoint::connection_count() const { return core_->connection_count.load(); }

void Endpoint::set_admission_hook(AdmissionHook hook) { core_->set_admission_hook(std::move(hook)); }

AdmissionStats Endpoint::admission_stats() const { return core_->admission_stats(); }

}  // namespace tovra::quic
