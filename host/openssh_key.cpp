#include "host/openssh_key.h"

#include <sodium.h>

#include "proto/crypto/digest.h"

namespace tovra::host::keys {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string base64(std::string_view bin, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace

Ed25519Pair ed25519_from_seed(const crypto::SecretKey& seed) {
  crypto::detail::ensure_sodium();
  Ed25519Pair pair;
  pair.seed = seed;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> expanded{};
  crypto_sign_seed_keypair(pair.public_key.data(), expanded.data(), seed.data());
  crypto::wipe(expanded.data(), expanded.size());
  return pair;
}

std::string public_blob(const crypto::PublicKey& key) {
  std::string blob;
  put_string(blob, "ssh-ed25519");
  put_string(blob, as_text(key));
  return blob;
}

std::string public_line(const crypto::PublicKey& key, std::string_view comment) {
  std::string line = "ssh-ed25519 " + base64(public_blob(key), sodium_base64_VARIANT_ORIGINAL);
  if (!comment.empty()) {
    line += ' ';
    line.append(comment);
  }
  return line;
}

std::string blob_fingerprint(std::string_view blob) {
  const crypto::Digest d = crypto::sha256(blob);
  return "SHA256:" + base64(as_text(d), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

std::string encode_private(const Ed25519Pair& pair, std::string_view comment, std::uint32_t check) {
  const std::string blob = public_blob(pair.public_key);

  // The private section: check words, key type, public key, seed || public
  // key, comment, then padding 1, 2, 3... to the cipher's block size (8 for
  // "none").
  std::string secret;
  secret.reserve(256);
  put_u32(secret, check);
  put_u32(secret, check);
  put_string(secret, "ssh-ed25519");
  put_string(secret, as_text(pair.public_key));
  put_u32(secret, 64);
  secret.append(as_text(pair.seed.view()));
  secret.append(as_text(pair.public_key));
  put_string(secret, comment);
  for (char pad = 1; secret.size() % 8 != 0; ++pad) secret += pad;

  std::string whole;
  whole.reserve(512);
  whole.append("openssh-key-v1", 15);  // with its NUL
  put_string(whole, "none");  // cipher
  put_string(whole, "none");  // key derivation
  put_string(whole, "");      // its options
  put_u32(whole, 1);          // one key
  put_string(whole, blob);
  put_string(whole, secret);
  crypto::wipe(secret.data(), secret.capacity());

  std::string body = base64(whole, sodium_base64_VARIANT_ORIGINAL);
  crypto::wipe(whole.data(), whole.capacity());

  std::string out;
  out.reserve(body.size() + body.size() / 70 + 80);
  out += "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < body.size(); i += 70) {
    out.append(body, i, 70);
    out += '\n';
  }
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  crypto::wipe(body.data(), body.capacity());
  return out;
}

}  // namespace tovra::host::keys
