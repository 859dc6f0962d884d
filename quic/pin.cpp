/*
 * Turns an invite's leading fingerprint bytes into a verifier, then hashes a presented certificate
 * and compares prefixes; the full digest is stored only after a match.
 */
#include "quic/pin.h"

#include <algorithm>
#include <string>

namespace tovra::quic {

PinnedVerifier make_pinned_verifier(std::span<const std::uint8_t> bytes, std::size_t count,
                                    std::shared_ptr<SeenSlot> seen) {
  PinnedVerifier v;
  v.len = std::clamp<std::size_t>(count, 1, 32);
  // Missing bytes stay zero yet are still compared: 9 bytes with a count of 12 need three zero
  // digest bytes.
  std::copy_n(bytes.begin(), std::min(bytes.size(), v.fingerprint.size()), v.fingerprint.begin());
  v.seen = std::move(seen);
  return v;
}

bool fingerprint_matches(const Fingerprint& digest, const Fingerprint& expected, std::size_t fp_len) {
  // A length of 0 would match every digest; the builder's lower clamp of 1 prevents that.
  fp_len = std::min(fp_len, digest.size());
  return std::equal(digest.begin(), digest.begin() + fp_len, expected.begin());
}

Status check_certificate(const PinnedVerifier& verifier, std::span<const std::uint8_t> der) {
  Fingerprint digest = sha256(der);
  if (!fingerprint_matches(digest, verifier.fingerprint, verifier.len)) return make_error(std::string(PIN_MISMATCH_TEXT));
  if (verifier.seen) verifier.seen->store(digest);
  return {};
}

}  // namespace tovra::quic
