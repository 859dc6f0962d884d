#pragma once
// The server's TLS identity: a self-signed certificate whose SHA-256 digest
// travels in every invite link, and its private key. Both live as DER files
// in the data folder and are made once, at the first opening.
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "proto/result.h"

namespace tovra::lib {

inline constexpr const char* kCertFile = "server-cert.der";
inline constexpr const char* kKeyFile = "server-key.der";

struct ServerIdentity {
  std::vector<std::uint8_t> cert_der;  // X.509 certificate, DER
  std::vector<std::uint8_t> key_der;   // private key, PKCS#8 DER (unencrypted)
  std::array<std::uint8_t, 32> fingerprint{};  // SHA-256 of cert_der as stored
};

// Makes a new identity in memory: a P-256 key pair and a certificate
// self-signed with ECDSA over SHA-256 naming the DNS names "tovra" and
// "localhost". Errors: "generating TLS certificate: {library error}".
Result<ServerIdentity> generate_identity();

// Loads server-cert.der and server-key.der from `data_dir` when both exist;
// otherwise makes a new pair and writes it. Both files are written under
// temporary names and renamed into place, the key only ever existing with
// mode 0600, so a crash mid-write leaves either the old pair or no key (and
// the next opening makes a new pair), never a certificate without its key.
// Errors: the system's error text for reads and writes (no context),
// generate_identity()'s error. The folder must exist. Thread: any, but not
// concurrently on one folder.
Result<ServerIdentity> load_or_create_identity(const std::filesystem::path& data_dir);

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t>& bytes);

}  // namespace tovra::lib
