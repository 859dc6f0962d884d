/*
 * Creates a self-signed server certificate with its private key, or wraps stored DER bytes, and
 * pairs either with a SHA-256 fingerprint. Generation makes the key first, fills in and signs the
 * certificate with it, then exports both to DER. Both routes end in identity_from_der, so the
 * fingerprint is computed in one place over the exact bytes kept. No state is shared between
 * calls.
 */
#include "quic/identity.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <fmt/format.h>

#include <memory>

namespace tovra::quic {
namespace {

struct CrtDeleter {
  void operator()(gnutls_x509_crt_int* c) const { gnutls_x509_crt_deinit(c); }
};
struct KeyDeleter {
  void operator()(gnutls_x509_privkey_int* k) const { gnutls_x509_privkey_deinit(k); }
};

Error tls_error(const char* what, int rv) {
  return make_error(fmt::format("generating TLS certificate: {}: {}", what, gnutls_strerror(rv)));
}

// Copies an exported buffer into a vector and frees the library's allocation. Clearing the pointer
// leaves no dangling address in the datum, which the caller reuses for its next export.
std::vector<std::uint8_t> take_datum(gnutls_datum_t& d) {
  std::vector<std::uint8_t> out(d.data, d.data + d.size);
  gnutls_free(d.data);
  d.data = nullptr;
  return out;
}

}  // namespace

Fingerprint sha256(std::span<const std::uint8_t> bytes) {
  Fingerprint out{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), out.data());
  return out;
}

Result<ServerIdentity> generate_identity(const CertificateOptions& options) {
  gnutls_x509_privkey_t raw_key = nullptr;
  if (int rv = gnutls_x509_privkey_init(&raw_key); rv < 0) return tls_error("key", rv);
  // Ownership starts only after init succeeds; from here each early return frees the handle.
  std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter> key(raw_key);
  if (int rv = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                            GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
      rv < 0)
    return tls_error("key pair", rv);

  gnutls_x509_crt_t raw_crt = nullptr;
  if (int rv = gnutls_x509_crt_init(&raw_crt); rv < 0) return tls_error("certificate", rv);
  std::unique_ptr<gnutls_x509_crt_int, CrtDeleter> crt(raw_crt);

  std::uint8_t serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  // DER integers are signed, so a set top bit would read as negative: 0x9c becomes 0x1c.
  serial[0] &= 0x7f;  // a positive serial number
  const char* err_pos = nullptr;
  auto ts = [](std::chrono::system_clock::time_point t) { return std::chrono::system_clock::to_time_t(t); };
  // The first negative rv skips all later steps, so the single check after signing reports
  // whichever one failed.
  int rv = gnutls_x509_crt_set_version(crt.get(), 3);
  if (rv >= 0) rv = gnutls_x509_crt_set_serial(crt.get(), serial, sizeof serial);
  if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(crt.get(), ts(options.not_before));
  if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(crt.get(), ts(options.not_after));
  if (rv >= 0) rv = gnutls_x509_crt_set_dn(crt.get(), "CN=tovra", &err_pos);
  if (rv >= 0) rv = gnutls_x509_crt_set_key(crt.get(), key.get());
  // The first name creates the extension and later ones append to it; with an empty list no
  // alternative name is written.
  for (std::size_t i = 0; rv >= 0 && i < options.dns_names.size(); ++i) {
    const auto& name = options.dns_names[i];
    rv = gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, name.data(),
                                              static_cast<unsigned>(name.size()),
                                              i == 0 ? GNUTLS_FSAN_SET : GNUTLS_FSAN_APPEND);
  }
  if (rv >= 0) rv = gnutls_x509_crt_set_key_usage(crt.get(), GNUTLS_KEY_DIGITAL_SIGNATURE);
  // 0 marks this as not a CA, and -1 leaves out the path length.
  if (rv >= 0) rv = gnutls_x509_crt_set_basic_constraints(crt.get(), 0, -1);
  // Passing the certificate as its own issuer makes it self-signed. This must come last, since the
  // signature covers every field set above.
  if (rv >= 0) rv = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0);
  if (rv < 0) return tls_error("certificate", rv);

  gnutls_datum_t der{};
  if (rv = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &der); rv < 0)
    return tls_error("certificate export", rv);
  auto cert_der = take_datum(der);
  if (rv = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &der);
      rv < 0)
    return tls_error("key export", rv);
  auto key_der = take_datum(der);
  return identity_from_der(std::move(cert_der), std::move(key_der));
}

ServerIdentity identity_from_der(std::vector<std::uint8_t> certificate_der,
                                 std::vector<std::uint8_t> private_key_der) {
  ServerIdentity id;
  // Hash before the move below, which would leave nothing to hash.
  id.fingerprint = sha256(certificate_der);
  id.certificate_der = std::move(certificate_der);
  id.private_key_der = std::move(private_key_der);
  return id;
}

}  // namespace tovra::quic
