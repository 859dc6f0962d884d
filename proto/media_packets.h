#pragma once
// The two call-media packet forms: the one home of their layouts. Clients
// write and read the whole clear header; the server checks it and writes the
// sender's voice session into bytes 10 to 13. The sealed payload is
// authenticated together with bytes 0 to 9 only, so the server's stamp does
// not break it. All numbers are big-endian.
//
//   MediaDatagram (audio, one per QUIC datagram): 14-byte header
//     0 magic 0xA1 | 1 kind (0 microphone, 3 screen sound) | 2 burst flag
//     3 zero | 4 epoch u16 | 6 sequence u32 | 10 sender session u32
//     14 sealed payload (ciphertext, then the 16-byte tag)
//   MediaStreamPacket (video, one packet per unidirectional stream): 22 bytes
//     0 magic 0xB1 | 1 kind (1 camera, 2 screen) | 2 flags, bit 0 key frame
//     3 one | 4 epoch u16 | 6 sequence u32 | 10 sender session u32
//     14 capture time ms u32 | 18 sealed length L u32 | 22 sealed payload
//
// Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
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
// Header bytes 0 to 9 are the associated data of the seal.
inline constexpr std::size_t kAuthenticatedHeader = 10;

inline bool is_audio_kind(std::uint8_t kind) { return kind == kKindMic || kind == kKindScreenAudio; }
inline bool is_video_kind(std::uint8_t kind) { return kind == kKindCamera || kind == kKindScreen; }

// Whether a received datagram may be relayed: at least the header, the
// magic byte, and a kind of 0 or 3.
inline bool datagram_acceptable(std::span<const std::uint8_t> d) {
  return d.size() >= kDatagramHeader && d[0] == kDatagramMagic && is_audio_kind(d[1]);
}

inline void write_u16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

inline void write_u32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

inline std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

inline std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         std::uint32_t(b[at + 3]);
}

// Writes `session` into bytes 10 to 13. The packet must hold at least 14
// bytes.
inline void stamp_session(std::span<std::uint8_t> packet, std::uint32_t session) {
  write_u32(packet, kSessionOffset, session);
}

inline bool is_keyframe(std::uint8_t flags) { return (flags & 1) != 0; }

// The clear header of an audio datagram.
struct MediaDatagram {
  std::uint8_t kind = kKindMic;
  std::uint8_t flag = 0;  // 1 on the first packet of a burst after a pause
  std::uint16_t epoch = 0;
  std::uint32_t sequence = 0;
  std::uint32_t session = 0;  // 0 as sent; the server writes the sender's
};

// Writes the 14 header bytes (byte 3 zero).
inline void write_datagram_header(const MediaDatagram& h, std::span<std::uint8_t, kDatagramHeader> out) {
  out[0] = kDatagramMagic;
  out[1] = h.kind;
  out[2] = h.flag;
  out[3] = 0;
  write_u16(out, 4, h.epoch);
  write_u32(out, 6, h.sequence);
  write_u32(out, kSessionOffset, h.session);
}

// The header of a received datagram; none when it is shorter than 14 bytes,
// has another magic byte or a kind other than 0 or 3. Byte 3 is not
// examined.
inline std::optional<MediaDatagram> read_datagram_header(std::span<const std::uint8_t> d) {
  if (!datagram_acceptable(d)) return std::nullopt;
  return MediaDatagram{d[1], d[2], read_u16(d, 4), read_u32(d, 6), read_u32(d, kSessionOffset)};
}

// The clear header of a video stream packet.
struct MediaStreamPacket {
  std::uint8_t kind = kKindCamera;
  bool key_frame = false;
  std::uint16_t epoch = 0;
  std::uint32_t sequence = 0;
  std::uint32_t session = 0;     // 0 as sent; the server writes the sender's
  std::uint32_t capture_ms = 0;  // since the sender's call began, wrapping
  std::uint32_t length = 0;      // L: sealed payload bytes that follow
};

// Writes the 22 header bytes (byte 3 one).
inline void write_stream_header(const MediaStreamPacket& h, std::span<std::uint8_t, kStreamHeader> out) {
  out[0] = kStreamMagic;
  out[1] = h.kind;
  out[2] = h.key_frame ? 1 : 0;
  out[3] = 1;
  write_u16(out, 4, h.epoch);
  write_u32(out, 6, h.sequence);
  write_u32(out, kSessionOffset, h.session);
  write_u32(out, 14, h.capture_ms);
  write_u32(out, 18, h.length);
}

// The header at the start of a stream packet; none when fewer than 22 bytes
// are given, the magic byte is not 0xB1, the kind is not 1 or 2, or L is
// above 8,388,608. Only bit 0 of the flags counts; byte 3 is not examined.
inline std::optional<MediaStreamPacket> read_stream_header(std::span<const std::uint8_t> h) {
  if (h.size() < kStreamHeader || h[0] != kStreamMagic || !is_video_kind(h[1])) return std::nullopt;
  MediaStreamPacket p{h[1], is_keyframe(h[2]), read_u16(h, 4), read_u32(h, 6), read_u32(h, kSessionOffset),
                      read_u32(h, 14), read_u32(h, 18)};
  if (p.length > kMaxStreamPayload) return std::nullopt;
  return p;
}

}  // namespace tovra::media
