#pragma once
// The server's TLS identity: a self-signed certificate whose SHA-256 digest
// travels in every invite link, and its private key. Both live as DER files
// in the data folder and are made once, at the first opening.
#include <filesystem>

#include "proto/result.h"
#include "quic/identity.h"

namespace tovra::lib {

inline constexpr const char* kCertFile = "server-cert.der";
inline constexpr const char* kKeyFile = "server-key.der";

// The certificate (DER), its PKCS#8 private key (DER) and the fingerprint,
// the SHA-256 of the certificate's bytes as stored. New identities come from
// quic::generate_identity: a P-256 key pair and a certificate self-signed
// with ECDSA over SHA-256 naming the DNS names "tovra" and "localhost".
using ServerIdentity = quic::ServerIdentity;

// Loads server-cert.der and server-key.der from `data_dir` when both exist;
// otherwise makes a new pair and writes it. Both files are written under
// temporary names and renamed into place, the key only ever existing with
// mode 0600, so a crash mid-write leaves either the old pair or no key (and
// the next opening makes a new pair), never a certificate without its key.
// Errors: the system's error text for reads and writes (no context),
// "generating TLS certificate: ..." from the generator. The folder must exist. Thread: any, but not
// concurrently on one folder.
Result<ServerIdentity> load_or_create_identity(const std::filesystem::path& data_dir);

}  // namespace tovra::lib
