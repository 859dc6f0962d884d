#pragma once
// The UDP socket under a QUIC endpoint, and `udp::bind_socket`, which opens
// it and builds the endpoint on it.
#include <asio.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "proto/result.h"
#include "quic/config.h"

struct mmsghdr;

namespace tovra::quic {
class Endpoint;
}

namespace tovra::udp {

// One received datagram's metadata.
struct RecvMeta {
  std::size_t length = 0;
  asio::ip::udp::endpoint from;
  std::optional<asio::ip::address> local;  // destination address, when the socket reports it
  std::uint8_t ecn = 0;                    // ECN codepoint, 0 when not reported
};

// UDP payload sizes of QUIC packets. Every path is taken to carry
// BASE_PAYLOAD (a 1500-byte MTU less the IPv6 and UDP headers), the size
// packets keep on a socket that can't forbid fragmentation. On the others
// path MTU discovery may confirm up to MAX_PAYLOAD (a 9000-byte jumbo MTU,
// or a host's loopback, less the same), the largest datagram a QUIC
// endpoint here sends or takes in.
inline constexpr std::size_t BASE_PAYLOAD = 1452;
inline constexpr std::size_t MAX_PAYLOAD = 9000 - 48;

// Room for the datagrams of one receive call: `count` slots of `slot_size`
// bytes, filled front to back. A datagram longer than a slot is dropped by
// the socket (QUIC peers here send at most MAX_PAYLOAD bytes). The room is
// not cleared: a slot's pages cost memory once a datagram reaches them.
class RecvBatch {
 public:
  RecvBatch(std::size_t count, std::size_t slot_size)
      : bytes_(new std::uint8_t[count * slot_size]), metas_(count), slot_size_(slot_size) {}
  std::size_t capacity() const { return metas_.size(); }
  std::size_t slot_size() const { return slot_size_; }
  std::size_t size() const { return filled_; }
  std::span<const std::uint8_t> data(std::size_t i) const { return {bytes_.get() + i * slot_size_, metas_[i].length}; }
  const RecvMeta& meta(std::size_t i) const { return metas_[i]; }

  // For sockets filling the batch.
  std::span<std::uint8_t> slot(std::size_t i) { return {bytes_.get() + i * slot_size_, slot_size_}; }
  RecvMeta& meta_at(std::size_t i) { return metas_[i]; }
  void set_size(std::size_t n) { filled_ = n; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::vector<RecvMeta> metas_;
  std::size_t slot_size_;
  std::size_t filled_ = 0;
};

// Datagrams waiting to leave together (one flush of a connection, or the
// flushes of many connections after one batch of work), back to back in one
// buffer, so consecutive datagrams to one address lie as segmentation
// offload wants them. A datagram is either copied in (add) or written in
// place: room() gives the free space at the end and add_written() takes
// what was written there, so a packet is sealed straight into the batch.
class SendBatch {
 public:
  struct Item {
    std::size_t offset = 0;
    std::size_t length = 0;
    asio::ip::udp::endpoint to;
    std::optional<asio::ip::address> source;
    std::uint8_t ecn = 0;
    // The connection the datagram belongs to, if any: a segmented send
    // carries one connection's datagrams only, since a receiver that picks
    // the socket by connection id (a sharded server) picks once for the
    // whole of it where nothing cuts it up on the way (one host).
    const void* flow = nullptr;
  };
  void add(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
           const std::optional<asio::ip::address>& source, std::uint8_t ecn, const void* flow = nullptr) {
    auto at = room(data.size());
    if (!data.empty()) std::memcpy(at.data(), data.data(), data.size());
    add_written(data.size(), to, source, ecn, flow);
  }
  // At least `size` bytes at the end of the batch (their contents are left
  // as they are). They stay where they are until the next add, add_written
  // or clear, however often this is asked again meanwhile.
  std::span<std::uint8_t> room(std::size_t size) {
    if (capacity_ - used_ < size) grow(used_ + size);
    return {bytes_.get() + used_, capacity_ - used_};
  }
  // Takes the first `length` bytes of room() as the next datagram.
  // Precondition: length <= room(0).size().
  void add_written(std::size_t length, const asio::ip::udp::endpoint& to,
                   const std::optional<asio::ip::address>& source, std::uint8_t ecn, const void* flow = nullptr) {
    if (!flow || items_.empty() || items_.back().flow != flow) ++flows_;
    items_.push_back(Item{used_, length, to, source, ecn, flow});
    used_ += length;
  }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  // Runs of one connection's datagrams (each datagram without one counts
  // alone): about the connections the batch serves.
  std::size_t flows() const { return flows_; }
  std::size_t bytes() const { return used_; }
  const std::vector<Item>& items() const { return items_; }
  std::span<const std::uint8_t> data(const Item& item) const { return {bytes_.get() + item.offset, item.length}; }
  void clear() {
    items_.clear();
    used_ = 0;
    flows_ = 0;
  }

 private:
  void grow(std::size_t need) {
    const std::size_t cap = std::max(need, capacity_ ? capacity_ * 2 : std::size_t{64} << 10);
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[cap]);
    if (used_) std::memcpy(bigger.get(), bytes_.get(), used_);
    bytes_ = std::move(bigger);
    capacity_ = cap;
  }
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0, used_ = 0;
  std::vector<Item> items_;
  std::size_t flows_ = 0;
};

// A non-blocking UDP socket driven by the endpoint's strand. All calls on the
// endpoint's strand.
class Socket {
 public:
  explicit Socket(asio::ip::udp::socket socket) : socket_(std::move(socket)) {}
  virtual ~Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  asio::ip::udp::socket& handle() { return socket_; }
  // Receives one datagram into `buf` without waiting; error
  // asio::error::would_block when none is queued.
  virtual std::error_code try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) = 0;
  // Receives as many queued datagrams as `batch` holds without waiting; the
  // batch's size says how many. Error asio::error::would_block when none
  // was queued; another error when the first receive failed (for example an
  // ICMP error reported on the socket), which a later call gets past.
  virtual std::error_code receive_batch(RecvBatch& batch);
  // Sends one datagram without waiting. `source` picks the local address on
  // a socket bound to the wildcard address (ignored where unsupported).
  virtual std::error_code send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                               const std::optional<asio::ip::address>& source, std::uint8_t ecn) = 0;
  // Sends every datagram of `batch` without waiting, in order. One that the
  // socket can't take now (its buffer is full) is dropped, as a single send
  // drops it; QUIC's loss recovery sends its contents again.
  virtual void send_batch(const SendBatch& batch);
  // True when received datagrams carry their destination address.
  virtual bool reports_local_address() const = 0;
  // The largest UDP payload path MTU discovery may try on this socket:
  // larger than BASE_PAYLOAD only where the socket never fragments (a probe
  // too large for the path is then lost, not cut up and delivered).
  virtual std::size_t max_payload() const { return BASE_PAYLOAD; }

 protected:
  asio::ip::udp::socket socket_;
};

// The socket with the options QUIC wants: ECN marks read and written,
// destination addresses reported, fragmentation forbidden whatever the
// kernel has learnt of the path (IP_PMTUDISC_PROBE: QUIC finds the path's
// size itself, and a datagram larger than the device takes is refused with
// EMSGSIZE, which counts as a lost packet). Batches go in and out
// with one system call (recvmmsg, sendmmsg); runs of equal-sized datagrams to
// one address leave as one buffer cut up by the kernel (UDP segmentation
// offload) while the kernel takes it. When it refuses a segmented send, the
// socket sends those datagrams one by one and stops segmenting, unless the
// refusal is about a segment larger than BASE_PAYLOAD (a path MTU probe
// larger than the device): then only that run goes one by one.
class QuicUdp : public Socket {
 public:
  explicit QuicUdp(asio::ip::udp::socket socket);
  std::error_code try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) override;
  std::error_code receive_batch(RecvBatch& batch) override;
  std::error_code send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                       const std::optional<asio::ip::address>& source, std::uint8_t ecn) override;
  void send_batch(const SendBatch& batch) override;
  bool reports_local_address() const override { return true; }
  std::size_t max_payload() const override { return MAX_PAYLOAD; }

  // True while sends are segmented by the kernel. Thread: the strand.
  bool segments() const { return gso_; }
  // Segmented sends the kernel refused (each sent one by one instead).
  std::uint64_t segmentation_refusals() const { return gso_refusals_; }

  // Most datagrams one segmented send carries.
  static constexpr std::size_t MAX_SEGMENTS = 64;

 protected:
  // The system call of send_batch: sendmmsg(2) on the socket, its result
  // and errno. Tests put a refusing kernel in its place.
  virtual int send_messages(struct mmsghdr* messages, unsigned count);

 private:
  bool gso_ = false;
  std::uint64_t gso_refusals_ = 0;
  // send_batch's working lists, kept with their room from one batch to the next.
  struct SendGroup {
    std::size_t first = 0, count = 0, bytes = 0;
  };
  std::vector<SendGroup> groups_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iovs_;
  std::vector<char> controls_;  // one control buffer per message, back to back
};

// The fallback when the network stack refuses those options: one datagram
// per call, no ECN, no destination address, fragmentation allowed.
class PlainUdp final : public Socket {
 public:
  using Socket::Socket;
  std::error_code try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) override;
  std::error_code send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                       const std::optional<asio::ip::address>& source, std::uint8_t ecn) override;
  bool reports_local_address() const override { return false; }
};

// Steering of a sharded server's datagrams by connection id: a socket
// program on the SO_REUSEPORT group (sockets in the order they were bound)
// that picks socket dcid[0] % `shards` from the destination connection id's
// first byte, which is the owning shard's number in every id the server
// chooses (long header: byte 6; short header: byte 1). A client's first
// Initial (its own random id) lands where its byte says, and the
// connection then lives there. `fd` is any socket of the group. Errors: the
// kernel's refusal (the group then keeps spreading by address hash).
std::error_code attach_cid_steering(int fd, std::size_t shards);
// Takes the program off the group: the kernel spreads by address hash
// again (and the shards hand stray datagrams to their owners).
std::error_code detach_cid_steering(int fd);

struct BoundEndpoint {
  std::unique_ptr<quic::Endpoint> endpoint;
  // Absent when the QUIC socket options were accepted; otherwise why they
  // were not, and the endpoint runs over PlainUdp.
  std::optional<std::string> fallback_reason;
  int descriptor = -1;
};

// Opens a UDP socket on `local` and builds a QUIC endpoint on it: a server
// endpoint when `server` is given, else a client-only one. Asynchronous work
// runs on `executor` (any number of threads may run its context).
// Errors: the bind error (an address in use fails at once, without fallback),
// or the fallback socket's own errors. Thread: any.
Result<BoundEndpoint> bind_socket(asio::any_io_executor executor, const asio::ip::udp::endpoint& local,
                                  std::optional<quic::ServerConfig> server = std::nullopt);

// The same with the address as text ("0.0.0.0:0", "[::]:7766"). An address
// that does not parse fails with "could not resolve to any addresses".
Result<BoundEndpoint> bind_socket(asio::any_io_executor executor, std::string_view local,
                                  std::optional<quic::ServerConfig> server = std::nullopt);

// Parses "ip:port" or "[ipv6]:port".
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

namespace detail {
// Applies the QUIC socket options; returns the first refusal.
using SocketSetup = std::function<std::error_code(asio::ip::udp::socket&)>;
std::error_code apply_quic_options(asio::ip::udp::socket& socket);
// bind_socket with the option setup replaced (tests of the fallback).
Result<BoundEndpoint> bind_socket_with(asio::any_io_executor executor, const asio::ip::udp::endpoint& local,
                                       std::optional<quic::ServerConfig> server, const SocketSetup& setup);
}  // namespace detail

}  // namespace tovra::udp
