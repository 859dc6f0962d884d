#pragma once
// The two call-media packet forms as the server reads and stamps them. The
// server checks the clear header and writes the sender's voice session into
// bytes 10 to 13; the sealed payload (authenticated together with bytes 0
// to 9 only) is never read. All numbers are big-endian.
//
//   MediaDatagram (audio, one per QUIC datagram): 14-byte header
//     0 magic 0xA1 | 1 kind (0 microphone, 3 screen sound) | 2 flags | 3 zero
//     4 epoch u16 | 6 sequence u32 | 10 sender session u32 | 14 payload
//   MediaHeader (video, one packet per unidirectional stream): 22 bytes
//     0 magic 0xB1 | 1 track id (1 camera, 2 screen) | 2 flags, bit 0 keyframe
//     3 one | 4 epoch u16 | 6 sequence u32 | 10 sender session u32
//     14 timestamp ms u32 | 18 payload length u32 | 22 payload
//
// Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tovra::media {

inline constexpr std::uint8_t kDatagramMagic = 0xA1;
inline constexpr std::size_t kDatagramHeader = 14;
inline constexpr std::uint8_t kKindMic = 0;
inline constexpr std::uint8_t kKindCamera = 1;
inline constexpr std::uint8_t kKindScreen = 2;
inline constexpr std::uint8_t kKindScreenAudio = 3;

inline constexpr std::uint8_t kStreamMagic = 0xB1;
inline constexpr std::size_t kStreamHeader = 22;
inline constexpr std::uint32_t kMaxStreamPayload = 8'388'608;

inline constexpr std::size_t kSessionOffset = 10;

// Whether a received datagram may be relayed: at least the header, the
// magic byte, and a kind of 0 or 3.
inline bool datagram_acceptable(std::span<const std::uint8_t> d) {
  return d.size() >= kDatagramHeader && d[0] == kDatagramMagic && (d[1] == kKindMic || d[1] == kKindScreenAudio);
}

// Writes `session` into bytes 10 to 13. The packet must hold at least 14
// bytes.
inline void stamp_session(std::span<std::uint8_t> packet, std::uint32_t session) {
  packet[kSessionOffset] = static_cast<std::uint8_t>(session >> 24);
  packet[kSessionOffset + 1] = static_cast<std::uint8_t>(session >> 16);
  packet[kSessionOffset + 2] = static_cast<std::uint8_t>(session >> 8);
  packet[kSessionOffset + 3] = static_cast<std::uint8_t>(session);
}

inline std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         std::uint32_t(b[at + 3]);
}

inline bool is_keyframe(std::uint8_t flags) { return (flags & 1) != 0; }

}  // namespace tovra::media
