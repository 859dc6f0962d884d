#pragma once
// The server's TLS identity: a self-signed certificate and its private key,
// both DER, and the SHA-256 fingerprint that invite links pin.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "proto/result.h"

namespace tovra::quic {

using Fingerprint = std::array<std::uint8_t, 32>;

// SHA-256 of `bytes`. Thread: any.
Fingerprint sha256(std::span<const std::uint8_t> bytes);

struct ServerIdentity {
  std::vector<std::uint8_t> certificate_der;
  std::vector<std::uint8_t> private_key_der;  // PKCS#8, unencrypted
  Fingerprint fingerprint{};                  // SHA-256 of certificate_der as stored
};

// What a generated certificate says. The defaults are what the server uses;
// tests change them to make expired or wrongly named certificates.
struct CertificateOptions {
  std::vector<std::string> dns_names{"tovra", "localhost"};
  std::chrono::system_clock::time_point not_before = std::chrono::system_clock::now() - std::chrono::hours(24);
  std::chrono::system_clock::time_point not_after = std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 100);
};

// Generates a NIST P-256 key pair and a self-signed certificate over it
// (ecdsa-with-SHA256). Errors: the TLS library's text under
// "generating TLS certificate". Thread: any.
Result<ServerIdentity> generate_identity(const CertificateOptions& options = {});

// Builds an identity from stored bytes and computes the fingerprint. The pair
// is checked only when an endpoint is made from it. Thread: any.
ServerIdentity identity_from_der(std::vector<std::uint8_t> certificate_der,
                                 std::vector<std::uint8_t> private_key_der);

}  // namespace tovra::quic
