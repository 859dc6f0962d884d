// The two media packet layouts: golden header bytes, and what a reader
// accepts and refuses.
#include "proto/media_packets.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tovra::media {
namespace {

// Multi-byte fields are big-endian: epoch 0x1234 becomes 12 34. The values use distinct bytes, so
// a swapped order or a shifted field shows in the golden bytes.
TEST(MediaPackets, DatagramHeaderGoldenBytesAndBack) {
  const MediaDatagram h{kKindScreenAudio, 1, 0x1234, 0xA0B0C0D0, 0x01020304};
  std::array<std::uint8_t, kDatagramHeader> out{};
  write_datagram_header(h, out);
  // Two std::array types compare only when their sizes match, so this also ties kDatagramHeader to
  // 14 at compile time.
  const std::array<std::uint8_t, 14> golden{0xA1, 0x03, 0x01, 0x00, 0x12, 0x34, 0xA0,
                                            0xB0, 0xC0, 0xD0, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(out, golden);
  auto back = read_datagram_header(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind, 3);
  EXPECT_EQ(back->flag, 1);
  EXPECT_EQ(back->epoch, 0x1234);
  EXPECT_EQ(back->sequence, 0xA0B0C0D0u);
  EXPECT_EQ(back->session, 0x01020304u);
}

TEST(MediaPackets, StreamHeaderGoldenBytesAndBack) {
  const MediaStreamPacket h{kKindScreen, true, 0xFFFF, 7, 0, 0xDEADBEEF, 0x00800000};
  std::array<std::uint8_t, kStreamHeader> out{};
  write_stream_header(h, out);
  // After four single bytes come the epoch in two bytes and four fields of four bytes: 4 + 2 + 16
  // = 22. The length is last, at offset 18, and 00 80 00 00 is 8388608, the largest payload
  // allowed.
  const std::array<std::uint8_t, 22> golden{0xB1, 0x02, 0x01, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x00,
                                            0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x80, 0x00, 0x00};
  EXPECT_EQ(out, golden);
  auto back = read_stream_header(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind, 2);
  EXPECT_TRUE(back->key_frame);
  EXPECT_EQ(back->epoch, 0xFFFF);
  EXPECT_EQ(back->sequence, 7u);
  EXPECT_EQ(back->capture_ms, 0xDEADBEEFu);
  EXPECT_EQ(back->length, kMaxStreamPayload);
}

TEST(MediaPackets, DatagramReaderTable) {
  // Zeros with the right magic form an accepted header, so kind 0 is valid for datagrams.
  std::vector<std::uint8_t> good(14, 0);
  good[0] = kDatagramMagic;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  // Returns a copy of the good header with one byte changed, so a refused case has a single cause.
  auto with = [&](std::size_t at, std::uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  auto cut = good;
  cut.resize(13);
  const std::vector<Case> cases{
      {"14 bytes", good, true},        {"13 bytes", cut, false},        {"magic", with(0, 0xB1), false},
      {"kind 3", with(1, 3), true},    {"kind 1", with(1, 1), false},   {"kind 2", with(1, 2), false},
      {"kind 4", with(1, 4), false},   {"byte 3 set", with(3, 9), true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_datagram_header(c.bytes).has_value(), c.accepted) << c.what;
}

TEST(MediaPackets, StreamReaderTable) {
  // Builds a header that differs from a valid one only in what the caller passes. The length goes
  // to offset 18, where the reader expects it.
  auto header = [](std::uint8_t kind, std::uint32_t length, std::uint8_t flags = 0, std::uint8_t byte3 = 1) {
    std::vector<std::uint8_t> b(22, 0);
    b[0] = kStreamMagic;
    b[1] = kind;
    b[2] = flags;
    b[3] = byte3;
    write_u32(b, 18, length);
    return b;
  };
  // The limit itself is accepted and one more is refused. The 22 bytes carry no payload, so the
  // length is checked against the limit and not against the bytes present.
  EXPECT_TRUE(read_stream_header(header(1, kMaxStreamPayload)).has_value());
  EXPECT_FALSE(read_stream_header(header(1, kMaxStreamPayload + 1)).has_value());
  // Kind 0, which the datagram reader accepts, is refused here. The unary plus makes the failure
  // message print a number instead of a character.
  for (std::uint8_t kind : {0, 3, 4, 255}) EXPECT_FALSE(read_stream_header(header(kind, 10)).has_value()) << +kind;
  EXPECT_TRUE(read_stream_header(header(2, 10, 0, 0)).has_value());  // byte 3 is not examined
  EXPECT_FALSE(read_stream_header(header(2, 10, 0xFE))->key_frame);  // only bit 0 counts
  auto short_one = header(1, 10);
  short_one.pop_back();
  EXPECT_FALSE(read_stream_header(short_one).has_value());
  auto magic = header(1, 10);
  // The magic of the other layout is refused, so the two packet types cannot be mistaken for each
  // other.
  magic[0] = kDatagramMagic;
  EXPECT_FALSE(read_stream_header(magic).has_value());
}

}  // namespace
}  // namespace tovra::media
