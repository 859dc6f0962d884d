#pragma once
// The pinned server-certificate check. A community server's certificate is
// self-signed, so a client accepts it exactly when the leading bytes of its
// SHA-256 fingerprint equal the bytes its invite link (or saved server key)
// carries. Name, validity period, issuer and intermediates play no part; the
// handshake signature is still verified by TLS, so the server must hold the
// private key of the pinned certificate.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "proto/result.h"
#include "quic/identity.h"

namespace tovra::quic {

// Failure text of a fingerprint mismatch. Callers tell a mismatch by the
// connection's CloseInfo::refused, not by this text.
inline constexpr std::string_view PIN_MISMATCH_TEXT = "the server's certificate doesn't match the invite link";

// Receives the full fingerprint of the certificate a verifier accepted.
// Shared between the verifier (written during the handshake, on the
// endpoint's thread) and the caller (read after the handshake, any thread).
class SeenSlot {
 public:
  void store(const Fingerprint& fp) {
    std::lock_guard lock(mutex_);
    value_ = fp;
  }
  std::optional<Fingerprint> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;  // guards value_
  std::optional<Fingerprint> value_;
};

// The verifier a client connection runs on the server's certificate.
struct PinnedVerifier {
  Fingerprint fingerprint{};         // only the first `len` bytes matter
  std::size_t len = 32;              // 1..32
  std::shared_ptr<SeenSlot> seen;    // may be null: nothing is recorded
};

// Builds a verifier from `count` leading fingerprint bytes (an invite link
// carries 9 to 32). A count of 0 is taken as 1 and one above 32 as 32; bytes
// beyond `bytes.size()` are zero.
PinnedVerifier make_pinned_verifier(std::span<const std::uint8_t> bytes, std::size_t count,
                                    std::shared_ptr<SeenSlot> seen = nullptr);

// True when the first `fp_len` bytes of `digest` equal those of `expected`.
bool fingerprint_matches(const Fingerprint& digest, const Fingerprint& expected, std::size_t fp_len);

// Checks the end-entity certificate `der`. Success records the full
// fingerprint in the seen slot; a mismatch fails with PIN_MISMATCH_TEXT.
Status check_certificate(const PinnedVerifier& verifier, std::span<const std::uint8_t> der);

}  // namespace tovra::quic
