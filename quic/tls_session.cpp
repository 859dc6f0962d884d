// TLS 1.3 sessions for QUIC: credentials, priorities, ALPN and the pinned
// certificate check of clients.
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <fmt/format.h>

#include "quic/core.h"

namespace tovra::quic::detail {
namespace {

// TLS 1.3 only, the ciphers QUIC can use, no middlebox compatibility mode.
constexpr const char* PRIORITIES =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

// The priorities parsed once and shared by every session of the process
// (a session only refers to them; parsed per session they cost about 8 KiB
// of each connection). Kept to the process's end. None when parsing fails.
gnutls_priority_t shared_priorities() {
  // The function-local static is initialised once even when several threads make their first
  // session together. A failed parse is remembered as null too, so every later make_tls_session()
  // call then fails at its priorities step.
  static const gnutls_priority_t parsed = [] {
    gnutls_priority_t p = nullptr;
    return gnutls_priority_init(&p, PRIORITIES, nullptr) < 0 ? nullptr : p;
  }();
  return parsed;
}

// GnuTLS hands a verify callback nothing but the session, so the connection is found through the
// session pointer that make_tls_session() sets. This needs ref->user_data to hold a
// ConnectionCore*; another type there would be undefined behaviour. A non-zero result ends the
// handshake.
int verify_cb(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  return static_cast<ConnectionCore*>(ref->user_data)->verify_certificate(session);
}

}  // namespace

// Each step runs only if the one before left rv at zero or above, so the error message names the
// first step that failed. On success the caller owns the credentials and must free them.
Result<gnutls_certificate_credentials_t> make_server_credentials(const ServerIdentity& identity) {
  gnutls_x509_crt_t crt = nullptr;
  gnutls_x509_privkey_t key = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  };
  // gnutls_datum_t has no const form, hence the casts; the imports only read the bytes.
  gnutls_datum_t cert_d{const_cast<unsigned char*>(identity.certificate_der.data()),
                        static_cast<unsigned>(identity.certificate_der.size())};
  gnutls_datum_t key_d{const_cast<unsigned char*>(identity.private_key_der.data()),
                       static_cast<unsigned>(identity.private_key_der.size())};
  int rv = gnutls_x509_crt_init(&crt);
  if (rv >= 0) rv = gnutls_x509_crt_import(crt, &cert_d, GNUTLS_X509_FMT_DER);
  if (rv < 0) {
    cleanup();
    return make_error(fmt::format("server certificate: {}", gnutls_strerror(rv)));
  }
  rv = gnutls_x509_privkey_init(&key);
  if (rv >= 0) rv = gnutls_x509_privkey_import_pkcs8(key, &key_d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
  if (rv < 0) {
    cleanup();
    return make_error(fmt::format("server private key: {}", gnutls_strerror(rv)));
  }
  rv = gnutls_certificate_allocate_credentials(&cred);
  if (rv >= 0) rv = gnutls_certificate_set_x509_key(cred, &crt, 1, key);
  // The credentials hold their own copies of certificate and key by now, so both handles are
  // released on success and on failure alike.
  cleanup();
  if (rv < 0) {
    if (cred) gnutls_certificate_free_credentials(cred);
    return make_error(fmt::format("server certificate and key: {}", gnutls_strerror(rv)));
  }
  return cred;
}

// The caller owns the returned session. The session keeps plain pointers to cred and ref, so both
// must outlive it.
Result<gnutls_session_t> make_tls_session(bool server, gnutls_certificate_credentials_t cred, bool offer_alpn,
                                          ngtcp2_crypto_conn_ref* ref) {
  gnutls_session_t s = nullptr;
  // QUIC carries early data in its own packet type and has no EndOfEarlyData message, so GnuTLS is
  // told to leave it out.
  int rv = gnutls_init(&s, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_EARLY_DATA |
                               GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return make_error(fmt::format("TLS session: {}", gnutls_strerror(rv)));
  // Reads rv by reference when called, so rv must already hold the error code at each use.
  auto fail = [&](const char* what) {
    gnutls_deinit(s);
    return make_error(fmt::format("TLS session: {}: {}", what, gnutls_strerror(rv)));
  };
  const gnutls_priority_t priorities = shared_priorities();
  // A failed parse left no code behind, and rv still holds the success of gnutls_init(); this
  // gives fail() an error to print.
  if (!priorities) rv = GNUTLS_E_INVALID_REQUEST;
  if (!priorities || (rv = gnutls_priority_set(s, priorities)) < 0) return fail("priorities");
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(s) : ngtcp2_crypto_gnutls_configure_client_session(s);
  if (rv != 0) return fail("QUIC set-up");
  gnutls_session_set_ptr(s, ref);  // the ngtcp2 GnuTLS glue reads it
  // Clients need credentials too, even without a CA: without them the
  // server aborts the handshake.
  if ((rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred)) < 0) return fail("credentials");
  // A server sets its protocol whatever offer_alpn says, and the mandatory flag makes it refuse a
  // client that shares none. A client with offer_alpn false sends no ALPN at all.
  if (server || offer_alpn) {
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(ALPN.data())),
                         static_cast<unsigned>(ALPN.size())};
    if ((rv = gnutls_alpn_set_protocols(s, &proto, 1, server ? GNUTLS_ALPN_MANDATORY : 0)) < 0) return fail("ALPN");
  }
  if (!server) {
    rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, SERVER_NAME.data(), SERVER_NAME.size());
    if (rv < 0) return fail("server name");
    gnutls_session_set_verify_function(s, verify_cb);
  }
  return s;
}

// Runs inside the handshake through verify_cb(). GnuTLS gets just a generic certificate error, so
// the actual reason is stored in tls_failure_ and tls_refusal_ before returning.
int ConnectionCore::verify_certificate(gnutls_session_t session) {
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  // A connection without a verifier is refused here as well, never accepted unchecked, and reports
  // the same reason as a missing certificate.
  if (!verifier_ || !certs || n == 0) {
    tls_failure_ = "the server didn't show its certificate";
    tls_refusal_ = CloseInfo::Refusal::no_certificate;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  // Only the end-entity certificate counts; intermediates are ignored.
  auto ok = check_certificate(*verifier_, std::span<const std::uint8_t>(certs[0].data, certs[0].size));
  if (!ok) {
    tls_failure_ = ok.message();
    tls_refusal_ = CloseInfo::Refusal::mismatch;
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  return 0;
}

// Derives 32 bytes from the TLS session's secrets and the label, with no context value. Both ends
// get the same bytes for the same label. It works only between the finished handshake and the
// connection's end.
Result<std::array<std::uint8_t, 32>> ConnectionCore::export_keying_material(const std::string& label) {
  std::array<std::uint8_t, 32> out{};
  if (!handshake_done_ || !tls_ || ended()) return make_error("TLS exporter unavailable");
  int rv = gnutls_prf_rfc5705(tls_, label.size(), label.data(), 0, nullptr, out.size(),
                              reinterpret_cast<char*>(out.data()));
  if (rv < 0) return make_error("TLS exporter unavailable");
  return out;
}

}  // namespace tovra::quic::detail
