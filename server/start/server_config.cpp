/*
 * Builds the settings a QUIC endpoint is started with. The caller's identity is first test-loaded
 * through GnuTLS, and only a pair that loads is copied into the result, next to a fixed set of
 * transport limits. The handles of the test load are released again and never reach the returned
 * configuration. A failed check is passed on with its text unchanged.
 */
#include "server/start/server_config.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <fmt/format.h>

#include "server/hub/conn.h"

namespace tovra::lib {
namespace {

// Loads the pair the way the endpoint will, so that a damaged or mismatched
// key file is reported before the socket is bound.
Status check_pair(const ServerIdentity& id) {
  // All three handles start as null, so the shared clean-up at the end can tell which ones were
  // made, whichever step failed.
  gnutls_x509_crt_t crt = nullptr;
  gnutls_x509_privkey_t key = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_datum_t cert_d{const_cast<unsigned char*>(id.certificate_der.data()), static_cast<unsigned>(id.certificate_der.size())};
  gnutls_datum_t key_d{const_cast<unsigned char*>(id.private_key_der.data()), static_cast<unsigned>(id.private_key_der.size())};
  std::string failure;
  int rc = gnutls_x509_crt_init(&crt);
  if (rc >= 0) rc = gnutls_x509_crt_import(crt, &cert_d, GNUTLS_X509_FMT_DER);
  if (rc < 0) failure = fmt::format("server certificate: {}", gnutls_strerror(rc));
  if (failure.empty()) {
    rc = gnutls_x509_privkey_init(&key);
    if (rc >= 0) rc = gnutls_x509_privkey_import_pkcs8(key, &key_d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
    if (rc < 0) failure = fmt::format("server private key: {}", gnutls_strerror(rc));
  }
  if (failure.empty()) {
    rc = gnutls_certificate_allocate_credentials(&cred);
    // GnuTLS compares the key with the certificate here, so two files that each parse but come
    // from different pairs fail at this step.
    if (rc >= 0) rc = gnutls_certificate_set_x509_key(cred, &crt, 1, key);
    if (rc < 0) failure = fmt::format("server certificate and key: {}", gnutls_strerror(rc));
  }
  if (cred) gnutls_certificate_free_credentials(cred);
  if (key) gnutls_x509_privkey_deinit(key);
  if (crt) gnutls_x509_crt_deinit(crt);
  if (!failure.empty()) return make_error(failure);
  return {};
}

}  // namespace

Result<quic::ServerConfig> server_config(const ServerIdentity& identity) {
  if (auto s = check_pair(identity); !s) return s.error();
  quic::ServerConfig config;
  config.identity = identity;
  quic::TransportConfig& t = config.transport;
  t.idle_timeout = std::chrono::milliseconds(20'000);
  t.keep_alive = std::chrono::milliseconds(4'000);
  t.max_streams_bidi = 16;
  t.max_streams_uni = 64;
  t.stream_window = 8'388'608;
  // Eight times the stream window: eight streams with full windows use up the whole connection's
  // allowance.
  t.connection_window = 67'108'864;
  t.send_window = 33'554'432;
  t.datagram_receive_buffer = 1'048'576;
  t.datagram_send_buffer = 131'072;
  t.guarded_connection_window = conn::kPreLoginConnectionWindow;
  return config;
}

}  // namespace tovra::lib
