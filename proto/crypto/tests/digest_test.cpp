/*
 * Tests the small helpers the crypto code leans on: hex output, SHA-256 in its full and shortened
 * forms, the millisecond clock and the random source. The random tests pass a fake read function
 * to fill_random_with, so that interruptions, short reads and permanent failure can be produced at
 * will.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "proto/crypto/digest.h"
#include "proto/crypto/now.h"

using namespace tovra;
using namespace tovra::crypto;

TEST(Digest, HexLower) {
  std::vector<std::uint8_t> b{0x00, 0x0f, 0xa0};
  EXPECT_EQ(hex_lower(b), "000fa0");
  EXPECT_EQ(hex_lower(ByteView{}), "");
}

TEST(Digest, Sha256Forms) {
  EXPECT_EQ(digest_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This form hashes its two parts as one string and keeps the first 32 hex digits, 16 bytes of
  // the digest. Where the split falls makes no difference.
  EXPECT_EQ(sha256_hex("abc", ""), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(sha256_hex("ab", "c"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(sha256_hex("", "abc"), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(Clock, MillisecondsSinceEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(control::ms_since_epoch(system_clock::time_point{}), 0u);
  // Times before the epoch clamp to 0 instead of wrapping to a huge unsigned number.
  EXPECT_EQ(control::ms_since_epoch(system_clock::time_point{} - seconds(5)), 0u);
  auto t = system_clock::time_point{} + duration_cast<system_clock::duration>(seconds(1) + nanoseconds(1'999'999));
  // 1 s plus 1.999999 ms is 1001.999999 ms, and the fraction is cut off, not rounded.
  EXPECT_EQ(control::ms_since_epoch(t), 1001u);
  auto now = control::now_ms();
  EXPECT_GT(now, 1'600'000'000'000u);  // after September 2020
}

namespace {
int calls = 0;
long interrupted_then_one_byte(void* buf, std::size_t, unsigned) {
  if (calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  *static_cast<std::uint8_t*>(buf) = static_cast<std::uint8_t>(calls);
  return 1;
}
long broken(void*, std::size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}
}  // namespace

TEST(Random, RetriesInterruptedAndPartialReads) {
  std::array<std::uint8_t, 4> buf{};
  // The counter is shared by the whole file; without this reset a repeated run would skip the
  // interrupted first call.
  calls = 0;
  detail::fill_random_with(buf, interrupted_then_one_byte);
  // Call 1 fails with EINTR, then calls 2 to 5 each deliver one byte holding the call number.
  EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{2, 3, 4, 5}));
}

TEST(RandomDeathTest, FailingSourceAborts) {
  std::array<std::uint8_t, 4> buf{};
  // ENOSYS is not worth a retry, so the process must abort rather than return an unfilled buffer.
  EXPECT_DEATH(detail::fill_random_with(buf, broken), "operating system RNG unavailable");
}

TEST(Random, DrawsDifferentSecrets) { EXPECT_FALSE(random_secret() == random_secret()); }
