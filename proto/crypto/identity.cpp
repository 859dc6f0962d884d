/*
 * Makes Ed25519 identities from seeds, builds the byte messages they sign, and checks signatures
 * against a key given as text. A signer passes a message from one of the two builders to
 * IdentityKey::sign, and a checker rebuilds the same bytes for verify_signature. User id text and
 * key bytes convert through Base64 in both directions. The only state is the seed and public key
 * inside each IdentityKey, both set together in identity_from_seed.
 */
#include "proto/crypto/identity.h"

#include <cstring>

#include <fmt/format.h>
#include <sodium.h>

#include "proto/base64.h"
#include "proto/crypto/constants.h"

namespace tovra::crypto {
namespace {

constexpr std::size_t kMaxPrefixed = 0xFFFF;

// Big-endian, and only the low 16 bits are written: 300 gives 0x01 0x2C. Callers must first check
// the value against kMaxPrefixed.
void put_u16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

std::string IdentityKey::user_id() const { return base64::encode(public_key_); }

Signature IdentityKey::sign(ByteView message) const {
  detail::ensure_sodium();
  // libsodium signs with seed || public key and expands it internally,
  // wiping the expansion itself; the joined copy is wiped here.
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  std::memcpy(sk.data(), seed_.data(), 32);
  std::memcpy(sk.data() + 32, public_key_.data(), 32);
  Signature sig{};
  unsigned long long len = 0;
  int rc = crypto_sign_detached(sig.data(), &len, message.data(), message.size(), sk.data());
  wipe(sk.data(), sk.size());
  if (rc != 0 || len != sig.size()) fatal("signature operation failed");
  return sig;
}

IdentityKey identity_from_seed(std::span<const std::uint8_t, 32> seed) {
  detail::ensure_sodium();
  IdentityKey key;
  key.seed_ = SecretKey(seed);
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded;
  // The 64-byte output is the seed followed by the public key. sign joins the same bytes again
  // from the two members, so this copy need not be kept.
  crypto_sign_seed_keypair(key.public_key_.data(), expanded.data(), seed.data());
  wipe(expanded.data(), expanded.size());
  return key;
}

IdentityKey new_identity() {
  SecretKey seed = random_secret();
  return identity_from_seed(seed.view());
}

std::optional<PublicKey> key_bytes_from_text(std::string_view text) {
  auto bytes = base64::decode_lenient(text);
  // The size must be checked before the copy below, which always reads 32 bytes.
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  PublicKey key;
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

bool verify_signature(std::string_view key_text, ByteView message, ByteView signature) {
  auto key = key_bytes_from_text(key_text);
  // libsodium takes no signature length and reads 64 bytes, so a shorter one has to be turned away
  // here.
  if (!key || signature.size() != crypto_sign_BYTES) return false;
  detail::ensure_sodium();
  // libsodium 1.0.18 verifies strictly: canonical S, R and the key not of
  // small order, the key a canonical curve point, and R compared byte for
  // byte with the recomputed point.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key->data()) == 0;
}

Result<Bytes> login_proof_message(ByteView server_nonce, ByteView exporter, std::string_view user_id) {
  if (server_nonce.size() > kMaxPrefixed)
    return make_error(fmt::format("server nonce too long for the login proof ({} bytes)", server_nonce.size()));
  if (exporter.size() > kMaxPrefixed)
    return make_error(fmt::format("exporter value too long for the login proof ({} bytes)", exporter.size()));
  Bytes out;
  // The 5 covers the 0x00 byte and two 2-byte lengths: 14 + 5 + 32 + 32 + 43 = 126 for the usual
  // sizes.
  out.reserve(labels::LOGIN.size() + 5 + server_nonce.size() + exporter.size() + user_id.size());
  append(out, labels::LOGIN);
  out.push_back(0x00);
  put_u16(out, server_nonce.size());
  append(out, server_nonce);
  put_u16(out, exporter.size());
  append(out, exporter);
  append(out, user_id);
  return out;
}

SessionMessage e2ee_session_message(std::int64_t channel_id, const PublicKey& session_public) {
  SessionMessage m{};
  std::memcpy(m.data(), labels::SESSION_KEY.data(), labels::SESSION_KEY.size());
  std::size_t at = labels::SESSION_KEY.size();
  m[at++] = 0x00;
  // Shifting the unsigned form gives the two's complement bytes of negative ids too: -1 becomes
  // eight 0xFF bytes. They fill offsets 22 to 29, leaving 30 to 61 for the key.
  auto id = static_cast<std::uint64_t>(channel_id);
  for (int shift = 56; shift >= 0; shift -= 8) m[at++] = static_cast<std::uint8_t>(id >> shift);
  std::memcpy(m.data() + at, session_public.data(), session_public.size());
  return m;
}

Signature sign_session_key(const IdentityKey& identity, std::int64_t channel_id, const PublicKey& session_public) {
  return identity.sign(e2ee_session_message(channel_id, session_public));
}

Signature sign_session_key(const SessionKeyPair& session, const IdentityKey& identity, std::int64_t channel_id) {
  return sign_session_key(identity, channel_id, session.public_key);
}

}  // namespace tovra::crypto
