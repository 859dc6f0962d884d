#include "quic/udp_socket.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <netinet/ip.h>
#include <linux/filter.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstring>
#include <vector>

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

namespace {

// Reads the ECN mark and destination address of one received datagram.
void read_control(msghdr& msg, RecvMeta& meta) {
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
}

// Control data of one outgoing datagram: the ECN mark, the source address
// when one is picked, the segment size when the kernel is to cut it up.
constexpr std::size_t SEND_CONTROL = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo)) +
                                     CMSG_SPACE(sizeof(std::uint16_t));

void append_cmsg(msghdr& msg, std::size_t& used, int level, int type, const void* value, std::size_t len) {
  auto* c = reinterpret_cast<cmsghdr*>(static_cast<char*>(msg.msg_control) + used);
  c->cmsg_level = level;
  c->cmsg_type = type;
  c->cmsg_len = CMSG_LEN(len);
  std::memcpy(CMSG_DATA(c), value, len);
  used += CMSG_SPACE(len);
}

// Fills msg's control buffer (SEND_CONTROL bytes, zeroed) and sets its length.
void write_control(msghdr& msg, const asio::ip::udp::endpoint& to, const std::optional<asio::ip::address>& source,
                   std::uint8_t ecn, std::uint16_t segment) {
  std::size_t used = 0;
  const bool v6 = to.address().is_v6();
  const int mark = ecn;
  if (v6) {
    append_cmsg(msg, used, IPPROTO_IPV6, IPV6_TCLASS, &mark, sizeof mark);
  } else {
    append_cmsg(msg, used, IPPROTO_IP, IP_TOS, &mark, sizeof mark);
  }
  if (source && !source->is_unspecified() && source->is_v6() == v6) {
    if (v6) {
      in6_pktinfo pi{};
      auto b = source->to_v6().to_bytes();
      std::memcpy(&pi.ipi6_addr, b.data(), 16);
      append_cmsg(msg, used, IPPROTO_IPV6, IPV6_PKTINFO, &pi, sizeof pi);
    } else {
      in_pktinfo pi{};
      auto b = source->to_v4().to_bytes();
      std::memcpy(&pi.ipi_spec_dst, b.data(), 4);
      append_cmsg(msg, used, IPPROTO_IP, IP_PKTINFO, &pi, sizeof pi);
    }
  }
  if (segment) append_cmsg(msg, used, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment);
  msg.msg_controllen = used;
}

// Largest payload of one segmented send (the UDP length field's limit, with
// room for the IPv6 header).
constexpr std::size_t MAX_SEGMENTED_BYTES = 65000;

}  // namespace

std::error_code Socket::receive_batch(RecvBatch& batch) {
  batch.set_size(0);
  std::size_t n = 0;
  while (n < batch.capacity()) {
    auto ec = try_receive(batch.slot(n), batch.meta_at(n));
    if (ec == asio::error::would_block) break;
    if (ec) {
      if (n == 0) return ec;
      break;
    }
    ++n;
  }
  batch.set_size(n);
  return n == 0 ? std::error_code(asio::error::would_block) : std::error_code{};
}

void Socket::send_batch(const SendBatch& batch) {
  for (const auto& item : batch.items()) (void)send(batch.data(item), item.to, item.source, item.ecn);
}

QuicUdp::QuicUdp(asio::ip::udp::socket socket) : Socket(std::move(socket)) {
  // A kernel that knows the option takes a default segment size of 0 (no
  // segmentation unless a send asks); one that doesn't refuses it.
  gso_ = setopt(socket_, SOL_UDP, UDP_SEGMENT, 0) == 0;
}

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
  read_control(msg, meta);
  return {};
}

std::error_code QuicUdp::receive_batch(RecvBatch& batch) {
  constexpr std::size_t MAX = 64;
  constexpr std::size_t CONTROL = 128;
  const std::size_t count = std::min(batch.capacity(), MAX);
  mmsghdr msgs[MAX];
  iovec iovs[MAX];
  sockaddr_storage froms[MAX];
  alignas(cmsghdr) char controls[MAX][CONTROL];
  for (std::size_t i = 0; i < count; ++i) {
    auto slot = batch.slot(i);
    iovs[i] = iovec{slot.data(), slot.size()};
    msghdr& m = msgs[i].msg_hdr;
    m = msghdr{};
    m.msg_name = &froms[i];
    m.msg_namelen = sizeof froms[i];
    m.msg_iov = &iovs[i];
    m.msg_iovlen = 1;
    m.msg_control = controls[i];
    m.msg_controllen = CONTROL;
    msgs[i].msg_len = 0;
  }
  batch.set_size(0);
  const int n = ::recvmmsg(socket_.native_handle(), msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
    return last_error();
  }
  std::size_t kept = 0;
  for (int i = 0; i < n; ++i) {
    msghdr& m = msgs[i].msg_hdr;
    if (m.msg_flags & MSG_TRUNC) continue;  // longer than any datagram a peer may send us
    if (kept != static_cast<std::size_t>(i)) {
      auto from = batch.slot(static_cast<std::size_t>(i));
      std::memcpy(batch.slot(kept).data(), from.data(), msgs[i].msg_len);
    }
    RecvMeta& meta = batch.meta_at(kept);
    meta = RecvMeta{};
    meta.length = msgs[i].msg_len;
    meta.from = endpoint_from(froms[i]);
    read_control(m, meta);
    ++kept;
  }
  batch.set_size(kept);
  return {};
}

std::error_code QuicUdp::send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                              const std::optional<asio::ip::address>& source, std::uint8_t ecn) {
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) char control[SEND_CONTROL];
  std::memset(control, 0, sizeof control);
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to.data());
  msg.msg_namelen = static_cast<socklen_t>(to.size());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  write_control(msg, to, source, ecn, 0);
  ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
  if (n < 0) return last_error();
  return {};
}

int QuicUdp::send_messages(mmsghdr* messages, unsigned count) {
  return ::sendmmsg(socket_.native_handle(), messages, count, MSG_DONTWAIT);
}

void QuicUdp::send_batch(const SendBatch& batch) {
  // Group the datagrams: a run to one address with one mark, all of one
  // size but the last (which may be shorter), leaves as one segmented send.
  const auto& items = batch.items();
  groups_.clear();
  for (std::size_t i = 0; i < items.size();) {
    SendGroup g{i, 1, items[i].length};
    if (gso_) {
      const auto& head = items[i];
      while (i + g.count < items.size() && g.count < MAX_SEGMENTS) {
        const auto& next = items[i + g.count];
        const auto& last = items[i + g.count - 1];
        if (next.to != head.to || next.ecn != head.ecn || next.source != head.source || next.flow != head.flow)
          break;
        if (last.length != head.length || next.length > head.length) break;
        if (g.bytes + next.length > MAX_SEGMENTED_BYTES) break;
        g.bytes += next.length;
        ++g.count;
      }
    }
    groups_.push_back(g);
    i += g.count;
  }

  constexpr std::size_t CHUNK = 256;  // messages per system call
  for (std::size_t base = 0; base < groups_.size(); base += CHUNK) {
    const std::size_t count = std::min(CHUNK, groups_.size() - base);
    msgs_.resize(count);
    iovs_.resize(count);
    controls_.resize(count * SEND_CONTROL);  // multiples of CMSG_SPACE keep each aligned
    for (std::size_t k = 0; k < count; ++k) {
      const SendGroup& g = groups_[base + k];
      const auto& head = items[g.first];
      iovs_[k] = iovec{const_cast<std::uint8_t*>(batch.data(head).data()), g.bytes};
      msghdr& m = msgs_[k].msg_hdr;
      m = msghdr{};
      m.msg_name = const_cast<sockaddr*>(head.to.data());
      m.msg_namelen = static_cast<socklen_t>(head.to.size());
      m.msg_iov = &iovs_[k];
      m.msg_iovlen = 1;
      char* control = controls_.data() + k * SEND_CONTROL;
      std::memset(control, 0, SEND_CONTROL);
      m.msg_control = control;
      write_control(m, head.to, head.source, head.ecn, g.count > 1 ? static_cast<std::uint16_t>(head.length) : 0);
    }
    std::size_t done = 0;
    while (done < count) {
      const int sent = send_messages(&msgs_[done], static_cast<unsigned>(count - done));
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      const int err = errno;
      if (err == EINTR) continue;
      // A full socket buffer: the rest is dropped, as a single send drops it.
      if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) return;
      const SendGroup& g = groups_[base + done];
      if (g.count > 1 && (err == EMSGSIZE || err == EINVAL) && items[g.first].length > BASE_PAYLOAD) {
        // Segments larger than the device takes (a path MTU probe heads
        // the run): each goes alone, the too large ones are refused and
        // lost like a probe the path drops, and segmenting goes on.
        for (std::size_t j = g.first; j < g.first + g.count; ++j)
          (void)send(batch.data(items[j]), items[j].to, items[j].source, items[j].ecn);
      } else if (g.count > 1) {
        // The kernel refused to cut the buffer up (a device without the
        // offload, an old kernel): send its datagrams one by one, and stop
        // asking for segmentation on this socket.
        gso_ = false;
        ++gso_refusals_;
        for (std::size_t j = g.first; j < g.first + g.count; ++j)
          (void)send(batch.data(items[j]), items[j].to, items[j].source, items[j].ecn);
      }
      // Otherwise this one datagram can't go (an error the socket reported
      // for an earlier send, for example); the next ones still may.
      ++done;
    }
  }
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
    if (setopt(s, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE) != 0) return last_error();
    // The same for the IPv4 peers of a dual-stack socket, where the kernel
    // lets a v6 socket set it.
    (void)setopt(s, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE);
  } else {
    if (setopt(s, IPPROTO_IP, IP_RECVTOS, 1) != 0) return last_error();
    if (setopt(s, IPPROTO_IP, IP_PKTINFO, 1) != 0) return last_error();
    // Probe, not Do: never fragment, and leave the packet size to QUIC's
    // own path MTU discovery rather than to what the kernel learnt from ICMP.
    if (setopt(s, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE) != 0) return last_error();
  }
  return {};
}

}  // namespace detail

std::error_code attach_cid_steering(int fd, std::size_t shards) {
  if (shards == 0 || shards > 256) return std::make_error_code(std::errc::invalid_argument);
  // Offsets count from the UDP payload. A datagram too short for the byte
  // read ends the program with 0: shard 0, which drops what it can't parse.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                // the first byte
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x80, 0, 2),     // long header?
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 6),                // long: after flags, version, id length
      BPF_STMT(BPF_JMP | BPF_JA, 1),
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 1),                // short: right after the flags
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, static_cast<std::uint32_t>(shards)),
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &prog, sizeof prog) != 0) return last_error();
  return {};
}

std::error_code detach_cid_steering(int fd) {
  int unused = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_DETACH_REUSEPORT_BPF, &unused, sizeof unused) != 0) return last_error();
  return {};
}

namespace detail {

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
