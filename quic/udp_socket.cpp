#include "quic/udp_socket.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

#include <fmt/format.h>

#include "quic/endpoint.h"
#include "quic/shard_pool.h"

namespace tovra::udp {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

int setopt(asio::ip::udp::socket& s, int level, int name, int value) {
  return ::setsockopt(s.native_handle(), level, name, &value, sizeof value);
}

asio::ip::udp::endpoint endpoint_from(const sockaddr_storage& ss) {
  asio::ip::udp::endpoint ep;
  std::memcpy(ep.data(), &ss, ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  return ep;
}

// Large socket buffers keep loopback bursts from being dropped; a refusal is
// harmless (the kernel keeps its default).
void grow_buffers(asio::ip::udp::socket& s) {
  setopt(s, SOL_SOCKET, SO_RCVBUF, 4 << 20);
  setopt(s, SOL_SOCKET, SO_SNDBUF, 4 << 20);
}

}  // namespace

std::error_code QuicUdp::try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) {
  sockaddr_storage from{};
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) char control[256];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
    return last_error();
  }
  meta = RecvMeta{};
  meta.length = static_cast<std::size_t>(n);
  meta.from = endpoint_from(from);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS && c->cmsg_len) {
      meta.ecn = *reinterpret_cast<std::uint8_t*>(CMSG_DATA(c)) & 0x3;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
      int tclass = 0;
      std::memcpy(&tclass, CMSG_DATA(c), sizeof tclass);
      meta.ecn = static_cast<std::uint8_t>(tclass & 0x3);
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &pi.ipi_addr, 4);
      meta.local = asio::ip::address_v4(b);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &pi.ipi6_addr, 16);
      meta.local = asio::ip::address_v6(b);
    }
  }
  return {};
}

std::error_code QuicUdp::send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                              const std::optional<asio::ip::address>& source, std::uint8_t ecn) {
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo))];
  std::memset(control, 0, sizeof control);
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to.data());
  msg.msg_namelen = static_cast<socklen_t>(to.size());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  std::size_t used = 0;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  bool v6 = to.address().is_v6();
  if (v6) {
    int tclass = ecn;
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_TCLASS;
    c->cmsg_len = CMSG_LEN(sizeof tclass);
    std::memcpy(CMSG_DATA(c), &tclass, sizeof tclass);
    used += CMSG_SPACE(sizeof tclass);
  } else {
    int tos = ecn;
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_TOS;
    c->cmsg_len = CMSG_LEN(sizeof tos);
    std::memcpy(CMSG_DATA(c), &tos, sizeof tos);
    used += CMSG_SPACE(sizeof tos);
  }
  if (source && !source->is_unspecified() && source->is_v6() == v6) {
    c = CMSG_NXTHDR(&msg, c);
    if (v6) {
      in6_pktinfo pi{};
      auto b = source->to_v6().to_bytes();
      std::memcpy(&pi.ipi6_addr, b.data(), 16);
      c->cmsg_level = IPPROTO_IPV6;
      c->cmsg_type = IPV6_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof pi);
      std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
      used += CMSG_SPACE(sizeof pi);
    } else {
      in_pktinfo pi{};
      auto b = source->to_v4().to_bytes();
      std::memcpy(&pi.ipi_spec_dst, b.data(), 4);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof pi);
      std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
      used += CMSG_SPACE(sizeof pi);
    }
  }
  msg.msg_controllen = used;
  ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
  if (n < 0) return last_error();
  return {};
}

std::error_code PlainUdp::try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) {
  std::error_code ec;
  asio::ip::udp::endpoint from;
  std::size_t n = socket_.receive_from(asio::buffer(buf.data(), buf.size()), from, 0, ec);
  if (ec) return ec;
  meta = RecvMeta{};
  meta.length = n;
  meta.from = from;
  return {};
}

std::error_code PlainUdp::send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                               const std::optional<asio::ip::address>&, std::uint8_t) {
  std::error_code ec;
  socket_.send_to(asio::buffer(data.data(), data.size()), to, 0, ec);
  return ec;
}

std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned p = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return std::nullopt;
    p = p * 10 + static_cast<unsigned>(ch - '0');
  }
  if (p > 65535) return std::nullopt;
  std::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return asio::ip::udp::endpoint(addr, static_cast<unsigned short>(p));
}

namespace detail {

std::error_code apply_quic_options(asio::ip::udp::socket& s) {
  bool v6 = s.local_endpoint().address().is_v6();
  if (v6) {
    if (setopt(s, IPPROTO_IPV6, IPV6_RECVTCLASS, 1) != 0) return last_error();
    if (setopt(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) != 0) return last_error();
    if (setopt(s, IPPROTO_IPV6, IPV6_DONTFRAG, 1) != 0) return last_error();
  } else {
    if (setopt(s, IPPROTO_IP, IP_RECVTOS, 1) != 0) return last_error();
    if (setopt(s, IPPROTO_IP, IP_PKTINFO, 1) != 0) return last_error();
    if (setopt(s, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DO) != 0) return last_error();
  }
  return {};
}

namespace {

// A sharded server: one socket per shard, each made on its shard's thread
// and bound to the same address with SO_REUSEPORT. A probe bound without it
// first finds the port (when 0 was asked for) and makes an address that is
// in use fail at once, as it does for one socket, rather than join another
// process's group.
Result<BoundEndpoint> bind_sharded(const asio::ip::udp::endpoint& local, quic::ServerConfig server,
                                   const SocketSetup& setup) {
  asio::ip::udp::endpoint at = local;
  {
    asio::ip::udp::socket probe(quic::detail::shard_executors(1).front());
    std::error_code ec;
    probe.open(local.protocol(), ec);
    if (!ec && local.address().is_v6()) setopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    if (!ec) probe.bind(local, ec);
    if (ec) return make_error(ec.message());
    at = probe.local_endpoint(ec);
    if (ec) return make_error(ec.message());
  }
  const auto executors = quic::detail::shard_executors(server.shards);
  auto open = [&](const asio::any_io_executor& ex, std::error_code& ec) {
    asio::ip::udp::socket s(ex);
    s.open(at.protocol(), ec);
    if (!ec && at.address().is_v6()) setopt(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    if (!ec && setopt(s, SOL_SOCKET, SO_REUSEPORT, 1) != 0) ec = last_error();
    if (!ec) s.bind(at, ec);
    if (!ec) s.non_blocking(true, ec);
    if (!ec) grow_buffers(s);
    return s;
  };
  std::vector<std::unique_ptr<Socket>> sockets;
  std::optional<std::string> fallback;
  for (const auto& ex : executors) {
    std::error_code ec;
    asio::ip::udp::socket s = open(ex, ec);
    if (ec) return make_error(ec.message());
    std::error_code setup_ec = fallback ? std::error_code{} : setup(s);
    if (fallback || setup_ec) {
      if (setup_ec == std::errc::address_in_use) return make_error(setup_ec.message());
      if (!fallback) fallback = setup_ec.message();
      s.close(ec);
      s = open(ex, ec);
      if (ec) return make_error(ec.message());
      sockets.push_back(std::make_unique<PlainUdp>(std::move(s)));
    } else {
      sockets.push_back(std::make_unique<QuicUdp>(std::move(s)));
    }
  }
  if (fallback) {
    // Every shard speaks alike: the ones set up before the refusal go plain too.
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (dynamic_cast<PlainUdp*>(sockets[i].get())) continue;
      std::error_code ec;
      sockets[i]->handle().close(ec);
      asio::ip::udp::socket s = open(executors[i], ec);
      if (ec) return make_error(ec.message());
      sockets[i] = std::make_unique<PlainUdp>(std::move(s));
    }
  }
  const int fd = sockets.front()->handle().native_handle();
  auto endpoint = quic::Endpoint::create_sharded(executors, std::move(sockets), std::move(server));
  if (!endpoint) return endpoint.error();
  return BoundEndpoint{std::move(*endpoint), std::move(fallback), fd};
}

}  // namespace

Result<BoundEndpoint> bind_socket_with(asio::any_io_executor executor, const asio::ip::udp::endpoint& local,
                                       std::optional<quic::ServerConfig> server, const SocketSetup& setup) {
  if (server && server->shards > 0) return bind_sharded(local, std::move(*server), setup);
  auto open = [&](std::error_code& ec) {
    asio::ip::udp::socket s(executor);
    s.open(local.protocol(), ec);
    if (!ec && local.address().is_v6()) setopt(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    if (!ec) s.bind(local, ec);
    if (!ec) s.non_blocking(true, ec);
    if (!ec) grow_buffers(s);
    return s;
  };
  std::error_code ec;
  asio::ip::udp::socket first = open(ec);
  if (ec) return make_error(ec.message());

  std::unique_ptr<Socket> socket;
  std::optional<std::string> fallback;
  std::error_code setup_ec = setup(first);
  if (!setup_ec) {
    socket = std::make_unique<QuicUdp>(std::move(first));
  } else if (setup_ec == std::errc::address_in_use) {
    return make_error(setup_ec.message());
  } else {
    fallback = setup_ec.message();
    first.close(ec);
    asio::ip::udp::socket second = open(ec);
    if (ec) return make_error(ec.message());
    socket = std::make_unique<PlainUdp>(std::move(second));
  }
  int fd = socket->handle().native_handle();
  auto endpoint = quic::Endpoint::create(executor, std::move(socket), std::move(server));
  if (!endpoint) return endpoint.error();
  return BoundEndpoint{std::move(*endpoint), std::move(fallback), fd};
}

}  // namespace detail

Result<BoundEndpoint> bind_socket(asio::any_io_executor executor, const asio::ip::udp::endpoint& local,
                                  std::optional<quic::ServerConfig> server) {
  return detail::bind_socket_with(std::move(executor), local, std::move(server), detail::apply_quic_options);
}

Result<BoundEndpoint> bind_socket(asio::any_io_executor executor, std::string_view local,
                                  std::optional<quic::ServerConfig> server) {
  auto ep = parse_socket_address(local);
  if (!ep) return make_error("could not resolve to any addresses");
  return bind_socket(std::move(executor), *ep, std::move(server));
}

}  // namespace tovra::udp
