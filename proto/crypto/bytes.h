#pragma once
// Byte types shared by the crypto functions: a view that accepts byte
// containers and text alike, fixed-size keys, and a 32-byte secret that wipes
// itself. Also the random source and the fatal-error path.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::crypto {

using Bytes = std::vector<std::uint8_t>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Nonce = std::array<std::uint8_t, 12>;

// A borrowed byte string. Converts from byte containers (vector, array, span)
// and from text (its UTF-8 bytes), so "user id text followed by bytes" calls
// need no casts. The viewed bytes must outlive the view.
class ByteView : public std::span<const std::uint8_t> {
 public:
  using std::span<const std::uint8_t>::span;
  ByteView(std::span<const std::uint8_t> s) : span(s) {}
  ByteView(std::string_view s) : span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}
  ByteView(const std::string& s) : ByteView(std::string_view(s)) {}
  ByteView(const char* s) : ByteView(std::string_view(s)) {}
};

// Overwrites memory with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);

// 32 secret bytes (seeds, session secrets, call keys, derived keys) that are
// overwritten with zeros when the object ends. Copies are independent and
// each is wiped in turn.
class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  SecretKey() { bytes_.fill(0); }
  explicit SecretKey(std::span<const std::uint8_t, kSize> bytes) {
    for (std::size_t i = 0; i < kSize; ++i) bytes_[i] = bytes[i];
  }
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { wipe(bytes_.data(), kSize); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }
  std::span<const std::uint8_t, kSize> view() const { return bytes_; }
  operator std::span<const std::uint8_t, kSize>() const { return bytes_; }
  operator ByteView() const { return ByteView(std::span<const std::uint8_t>(bytes_)); }

  // Constant-time comparison.
  bool operator==(const SecretKey& other) const;

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// Fills the buffer from the operating system's random source, retrying
// interrupted and partial reads. Never returns on failure: prints
// "operating system RNG unavailable: <system error>" and aborts. Any thread.
void fill_random(std::span<std::uint8_t> out);

// A new secret of 32 random bytes (same failure as fill_random).
SecretKey random_secret();

// Prints the message to standard error and aborts. For the few faults after
// which no safe continuation exists (no random source, a signer failure).
[[noreturn]] void fatal(std::string_view message);

namespace detail {
// The reader fill_random uses, with getrandom(2)'s contract. Tests pass a
// failing reader to see the abort.
using RandomReader = long (*)(void* buf, std::size_t len, unsigned flags);
void fill_random_with(std::span<std::uint8_t> out, RandomReader reader);
// Makes sure libsodium is initialised (cheap after the first call).
void ensure_sodium();
}  // namespace detail

}  // namespace tovra::crypto
