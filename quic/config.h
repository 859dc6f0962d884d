#pragma once
// Settings of endpoints and connections: transport values and TLS roles.
#include <chrono>
#include <cstdint>
#include <string>

#include "quic/identity.h"
#include "quic/pin.h"

namespace tovra::quic {

// The one application protocol both sides offer.
inline constexpr std::string_view ALPN = "tovra/1";
// The server name every client connection sends; servers do not check it.
inline constexpr std::string_view SERVER_NAME = "tovra";

struct TransportConfig {
  std::chrono::milliseconds idle_timeout{20'000};
  std::chrono::milliseconds keep_alive{4'000};
  std::uint64_t max_streams_bidi = 16;        // concurrent streams the peer may open
  std::uint64_t max_streams_uni = 64;
  std::uint64_t stream_window = 8 << 20;      // receive window per stream
  std::uint64_t connection_window = 64 << 20; // receive window per connection
  std::uint64_t send_window = 32 << 20;       // bytes written but not yet acknowledged
  std::size_t datagram_receive_buffer = 1 << 20;  // oldest datagrams dropped beyond this
  std::size_t datagram_send_buffer = 128 << 10;
  // Server: when not 0, a connection starts guarded. Until the application
  // calls Connection::lift_guard() it accepts only the first bidirectional
  // stream the peer opens (every other peer stream is stopped, and reset
  // when bidirectional, as it opens) and offers only this connection window,
  // which caps what a peer can make it buffer (more is a flow-control
  // violation that closes the connection). Lifting raises the window to
  // `connection_window`.
  std::uint64_t guarded_connection_window = 0;
  // Acknowledgements. A pending acknowledgement waits at least
  // `ack_delay_floor` (capped at `max_ack_delay`, the maximum delay this
  // side advertises, so the peer's loss timers hold) unless a packet with
  // data leaves first and carries it; `ack_thresh` unacknowledged
  // ack-eliciting packets (or one out of order) make it leave at once. The
  // transport's own rule (0 and 2: smoothed RTT / 8, about 125 us on
  // loopback) gave nearly every packet an acknowledgement packet of its
  // own: in a voice room of 10 each member acknowledged almost all of the
  // 450 datagrams a second it receives, and the server each member's 50,
  // three times the datagrams the relay carries. A voice sender's packet
  // interval (20 ms) is well inside the floor, so a member's
  // acknowledgements ride on its own audio and the server's on the audio it
  // relays; a receiver that sends nothing acknowledges one packet in 10 (a
  // room of 10 brings 9 between two of a member's own packets), or what
  // its floor brought. 10 is also the first flight of a connection's
  // congestion window, so slow start is acknowledged at once.
  //
  // A delay must never make a sender wait on its congestion window. A
  // sender whose window is full has at least two packets in flight that
  // hold its minimum window (twice its packet size, never below 2 x 1,200
  // bytes), or one packet larger than its packet size (a probe of the
  // path): so the second or later unacknowledged packet is acknowledged at
  // once when they hold `ack_thresh_bytes` together, and so is a packet
  // larger than any before it. Only a sender held back by its application
  // alone waits the floor, and that costs it nothing; a packet that ends a
  // stream is acknowledged at once too, so a sender that waits for a
  // stream's delivery (a video frame's) learns of it without the delay.
  // The server's fan-out
  // leaves a busy member one packet per write hold (30 ms): a floor of
  // 40 ms acknowledges two of them at once (one packet in two, not each
  // after 20 ms), and the member's acknowledgement, which asks for one
  // back now and then (a PING), gets it on the server's next packet, not
  // in a packet of its own.
  std::chrono::milliseconds max_ack_delay{50};  // whole milliseconds, as the peer is told
  std::chrono::microseconds ack_delay_floor{40'000};
  std::size_t ack_thresh = 10;
  std::size_t ack_thresh_bytes = 2 * 1'200;
};

// The server's values.
inline TransportConfig server_transport() { return TransportConfig{}; }

// The client's values.
inline TransportConfig client_transport() {
  TransportConfig t;
  t.max_streams_uni = 256;
  t.send_window = 16 << 20;
  t.datagram_send_buffer = 64 << 10;
  return t;
}

struct ServerConfig {
  ServerIdentity identity;
  TransportConfig transport = server_transport();
  // 0: the endpoint runs on the executor it is made with, over one socket.
  // K >= 1: K shards on the process's shard threads (quic/shard_pool.h),
  // each with its own socket bound to the same address (SO_REUSEPORT) and
  // its own connections; the executor given is not used.
  std::size_t shards = 0;
  // With shards: steer each datagram to the shard its connection id names
  // by a socket program on the SO_REUSEPORT group. Where the kernel refuses
  // it, or with false, the kernel spreads datagrams by address and shards
  // hand the ones for other shards' connections on.
  bool steer_by_connection_id = true;
};

struct ClientConfig {
  PinnedVerifier verifier;
  TransportConfig transport = client_transport();
  // Offer ALPN "tovra/1". Only tests of the server's ALPN check turn it off.
  bool offer_alpn = true;
};

}  // namespace tovra::quic
