#pragma once
// The OpenSSH key formats for Ed25519, written here because libssh can
// neither make a key from a chosen seed nor store a comment: the
// "openssh-key-v1" private-key file (unencrypted) and the one-line public
// key. Pure functions; any thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "proto/crypto/bytes.h"

namespace tovra::host::keys {

// An Ed25519 key pair made from a 32-byte seed (libsodium).
struct Ed25519Pair {
  crypto::PublicKey public_key{};
  crypto::SecretKey seed;
};
Ed25519Pair ed25519_from_seed(const crypto::SecretKey& seed);

// The public key's SSH wire encoding: string "ssh-ed25519", string key.
std::string public_blob(const crypto::PublicKey& key);

// "ssh-ed25519 <Base64 of the blob>", then " <comment>" when the comment
// isn't empty.
std::string public_line(const crypto::PublicKey& key, std::string_view comment);

// "SHA256:" and the unpadded standard Base64 of the SHA-256 of the blob.
std::string blob_fingerprint(std::string_view blob);

// The private-key file text: begin line, Base64 of the key in lines of 70
// characters, end line, LF line endings. `check` is the pair of equal check
// words OpenSSH puts before the key (random in practice). The caller wipes
// the result.
std::string encode_private(const Ed25519Pair& pair, std::string_view comment, std::uint32_t check);

}  // namespace tovra::host::keys
