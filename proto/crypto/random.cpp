/*
 * Supplies random bytes from the operating system, secret wiping and comparison, and the shared
 * abort path. Random secrets come through fill_random, whose loop takes its reader as a parameter.
 * Failures of the source or of libsodium's start end in fatal, so no caller continues with a
 * partly filled key.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <sodium.h>

#include "proto/crypto/bytes.h"

namespace tovra::crypto {
namespace {

long system_getrandom(void* buf, std::size_t len, unsigned flags) {
  return static_cast<long>(::getrandom(buf, len, flags));
}

}  // namespace

void wipe(void* data, std::size_t size) { sodium_memzero(data, size); }

bool SecretKey::operator==(const SecretKey& other) const {
  // Takes the same time wherever the bytes differ, unlike memcmp.
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

void fatal(std::string_view message) {
  fmt::print(stderr, "{}\n", message);
  std::fflush(stderr);
  std::abort();
}

namespace detail {

void fill_random_with(std::span<std::uint8_t> out, RandomReader reader) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A reader may return fewer bytes than asked: after 20 of 32, the next call requests the
    // remaining 12 at offset 20.
    long n = reader(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes, so the same range is requested
      // again.
      if (errno == EINTR) continue;
      fatal(fmt::format("operating system RNG unavailable: {}", std::strerror(errno)));
    }
    if (n == 0) fatal("operating system RNG unavailable: the source returned no bytes");
    done += static_cast<std::size_t>(n);
  }
}

void ensure_sodium() {
  // A function-local static is initialised once even when threads race here. sodium_init returns 1
  // if already initialised, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("operating system RNG unavailable: libsodium could not start");
}

}  // namespace detail

void fill_random(std::span<std::uint8_t> out) { detail::fill_random_with(out, system_getrandom); }

SecretKey random_secret() {
  SecretKey key;
  fill_random(std::span<std::uint8_t>(key.data(), SecretKey::kSize));
  return key;
}

}  // namespace tovra::crypto
