// The endpoint: its socket's receive loop, routing of packets to connections
// by connection id, new attempts on a server, and shutdown.
#include "quic/endpoint.h"

#include <spdlog/spdlog.h>

#include "quic/core.h"

namespace tovra::quic {
namespace detail {

EndpointCore::EndpointCore(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket)
    : strand_(asio::make_strand(executor)), socket_(std::move(socket)) {
  std::error_code ec;
  local = socket_->handle().local_endpoint(ec);
  rx_buf_.resize(65536);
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
      if (ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), CID_LEN) != 0) continue;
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
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return nullptr;
  // Admission of an attempt (by remote address, before any connection or
  // TLS state exists) belongs here: accept, answer with a Retry, or refuse.
  auto conn = std::make_shared<ConnectionCore>(shared_from_this(), true, server_transport_);
  if (auto st = conn->init_server(hd, meta.from, path_local, server_cred_); !st) {
    spdlog::debug("quic: could not accept an attempt from {}: {}", meta.from.address().to_string(), st.message());
    forget(*conn);
    return nullptr;
  }
  connections_[conn.get()] = conn;
  connection_count.store(connections_.size());
  conn->on_packet(data, meta.from, path_local, meta.ecn);
  accept_queue_.push_back(conn);
  ops_.poll_all();
  return conn;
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

}  // namespace tovra::quic
