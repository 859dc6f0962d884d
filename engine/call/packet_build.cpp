/*
 * Turns one payload into one sealed packet held in a single buffer. Both builders take the key
 * lock, draw a sequence number, write the clear header at the front and append the sealed payload
 * behind it. The lock stays held from drawing the number to the end of sealing, so the epoch in
 * the header belongs to the key state that seals. An empty result means no packet was made.
 */
#include "engine/call/packet_build.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "engine/call/e2ee.h"
#include "proto/crypto/aead.h"
#include "proto/media_packets.h"

namespace tovra::call {
namespace {

// Takes the track's next sequence number with the key lock held, applying a
// due switch-over before and after. None while sending is not active.
std::optional<std::uint32_t> next_sequence(SharedCallKeys& shared, crypto::CallKeys& keys,
                                           SequenceCounters& counters, std::uint8_t kind) {
  // Runs before the active test, so the test sees the state after a due switch-over.
  e2ee::switch_over(keys, shared.now());
  if (!keys.active) return std::nullopt;
  // Reached only while sending is active, so a refused call uses no number. Each fetch_add yields
  // a distinct value until the unsigned counter wraps from 4,294,967,295 to 0.
  const std::uint32_t seq = counters.next[kind].fetch_add(1, std::memory_order_relaxed);
  // Callers read the epoch after this returns, so a switch-over here reaches header and seal
  // alike.
  e2ee::switch_over(keys, shared.now());
  return seq;
}

// Header bytes 0 to 9, copied: sealing appends to the packet they sit in.
std::array<std::uint8_t, media::kAuthenticatedHeader> associated_data(const Packet& packet) {
  std::array<std::uint8_t, media::kAuthenticatedHeader> ad{};
  std::copy_n(packet.begin(), ad.size(), ad.begin());
  return ad;
}

}  // namespace

std::optional<Packet> build_datagram(SharedCallKeys& shared, SequenceCounters& counters, std::uint8_t kind,
                                     std::uint8_t flag, std::span<const std::uint8_t> payload) {
  assert(kind < counters.next.size());
  // Keeps the index into the counters in range in builds where assert is compiled out.
  if (kind >= counters.next.size()) return std::nullopt;
  KeysGuard keys = shared.lock();
  if (!keys) return std::nullopt;
  auto seq = next_sequence(shared, *keys, counters, kind);
  if (!seq) return std::nullopt;
  Packet out(media::kDatagramHeader);
  // Room for header, payload and tag at once, so appending the sealed bytes need not move the
  // buffer.
  out.reserve(media::kDatagramHeader + payload.size() + crypto::kAeadTagSize);
  media::write_datagram_header(media::MediaDatagram{kind, flag, keys->epoch(), *seq, 0},
                               std::span<std::uint8_t, media::kDatagramHeader>(out.data(), media::kDatagramHeader));
  crypto::seal_media_append(*keys, kind, *seq, associated_data(out), payload, out);
  return out;
}

std::uint32_t capture_time_ms(MonoTime start, MonoTime now) {
  if (now < start) return 0;
  const auto since = now - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs);
  // A difference of 2.75 s gives 2 * 1000 + 750 = 2750. The sum is made in 64 bits and then cut,
  // so the result starts again at 0 after 4,294,967,296 ms, about 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) * 1000 +
                                    static_cast<std::uint64_t>(ms.count()));
}

std::optional<Packet> build_stream_packet(SharedCallKeys& shared, SequenceCounters& counters, std::uint8_t kind,
                                          bool key_frame, std::span<const std::uint8_t> frame, MonoTime call_start) {
  assert(kind < counters.next.size());
  if (kind >= counters.next.size()) return std::nullopt;
  // Receivers refuse anything longer; sending it would only waste a number.
  if (frame.size() + crypto::kAeadTagSize > media::kMaxStreamPayload) return std::nullopt;
  // Clock reading and allocation come before the lock, which keeps the locked section short.
  const std::uint32_t capture = capture_time_ms(call_start, shared.now());
  Packet out(media::kStreamHeader);
  out.reserve(media::kStreamHeader + frame.size() + crypto::kAeadTagSize);
  {
    KeysGuard keys = shared.lock();
    if (!keys) return std::nullopt;
    auto seq = next_sequence(shared, *keys, counters, kind);
    if (!seq) return std::nullopt;
    // Counts the tag as well as the frame, since the receiver reads exactly this many bytes after
    // the header.
    const auto length = static_cast<std::uint32_t>(frame.size() + crypto::kAeadTagSize);
    media::write_stream_header(media::MediaStreamPacket{kind, key_frame, keys->epoch(), *seq, 0, capture, length},
                               std::span<std::uint8_t, media::kStreamHeader>(out.data(), media::kStreamHeader));
    crypto::seal_media_append(*keys, kind, *seq, associated_data(out), frame, out);
  }
  return out;
}

}  // namespace tovra::call
