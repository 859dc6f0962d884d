#include "server/rules/keys.h"

#include <gmp.h>

#include "proto/crypto/digest.h"
#include "proto/crypto/identity.h"

namespace tovra::crypto {

namespace {

class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(long n) { mpz_init_set_si(v_, n); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  ~Mpz() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

 private:
  mpz_t v_;
};

// p = 2^255 - 19 and d = -121665 / 121666 mod p, computed once; read-only
// afterwards, so shared between threads.
struct Curve {
  Mpz p;
  Mpz d;
  Curve() {
    mpz_ui_pow_ui(p.get(), 2, 255);
    mpz_sub_ui(p.get(), p.get(), 19);
    Mpz inv(121666);
    mpz_invert(inv.get(), inv.get(), p.get());
    mpz_set_si(d.get(), -121665);
    mpz_mul(d.get(), d.get(), inv.get());
    mpz_mod(d.get(), d.get(), p.get());
  }
};

const Curve& curve() {
  static const Curve c;
  return c;
}

}  // namespace

Result<base64::Bytes> b64url_decode(std::string_view text) { return base64::decode_lenient(text); }

bool is_curve_point_encoding(std::span<const std::uint8_t, 32> bytes) {
  const Curve& c = curve();
  std::array<std::uint8_t, 32> y_bytes;
  std::copy(bytes.begin(), bytes.end(), y_bytes.begin());
  y_bytes[31] &= 0x7F;  // the sign of x

  Mpz y, y2, u, v;
  mpz_import(y.get(), y_bytes.size(), -1, 1, 0, 0, y_bytes.data());
  mpz_mod(y.get(), y.get(), c.p.get());
  mpz_mul(y2.get(), y.get(), y.get());
  mpz_mod(y2.get(), y2.get(), c.p.get());
  // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1. v is never 0 (d is not
  // a square), so x exists exactly when u v is 0 or a square mod p.
  mpz_sub_ui(u.get(), y2.get(), 1);
  mpz_mul(v.get(), c.d.get(), y2.get());
  mpz_add_ui(v.get(), v.get(), 1);
  mpz_mul(u.get(), u.get(), v.get());
  mpz_mod(u.get(), u.get(), c.p.get());
  return mpz_legendre(u.get(), c.p.get()) != -1;
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  auto key = key_bytes_from_text(text);
  if (!key || !is_curve_point_encoding(*key)) return std::nullopt;
  return key;
}

std::array<std::uint8_t, 16> random_16() {
  std::array<std::uint8_t, 16> out;
  fill_random(out);
  return out;
}

std::array<std::uint8_t, 32> random_32() {
  std::array<std::uint8_t, 32> out;
  fill_random(out);
  return out;
}

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> b;
  fill_random(b);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

std::string temp_backup_name(std::uint64_t n) {
  std::array<std::uint8_t, 8> b;
  for (auto& byte : b) {
    byte = static_cast<std::uint8_t>(n);
    n >>= 8;
  }
  return "backup-" + hex_lower(b) + ".db";
}

}  // namespace tovra::crypto
