#include "server/start/identity.h"

#include <fcntl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "server/start/sys_files.h"

namespace tovra::lib {
namespace {

struct PrivKey {
  gnutls_x509_privkey_t k = nullptr;
  ~PrivKey() {
    if (k) gnutls_x509_privkey_deinit(k);
  }
};
struct Crt {
  gnutls_x509_crt_t c = nullptr;
  ~Crt() {
    if (c) gnutls_x509_crt_deinit(c);
  }
};
struct Datum {
  gnutls_datum_t d{nullptr, 0};
  ~Datum() {
    if (d.data) {
      // The key's bytes pass through here: wipe before giving them back.
      std::memset(d.data, 0, d.size);
      gnutls_free(d.data);
    }
  }
  std::vector<std::uint8_t> bytes() const { return {d.data, d.data + d.size}; }
};

Error gen_error(int rc) {
  return make_error(fmt::format("generating TLS certificate: {}", gnutls_strerror(rc)));
}

}  // namespace

std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, 32> out{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), out.data());
  return out;
}

Result<ServerIdentity> generate_identity() {
  PrivKey key;
  int rc = gnutls_x509_privkey_init(&key.k);
  if (rc < 0) return gen_error(rc);
  rc = gnutls_x509_privkey_generate2(key.k, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0, nullptr, 0);
  if (rc < 0) return gen_error(rc);

  Crt crt;
  rc = gnutls_x509_crt_init(&crt.c);
  if (rc < 0) return gen_error(rc);
  unsigned char serial[16];
  rc = gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  if (rc < 0) return gen_error(rc);
  serial[0] &= 0x7f;  // a positive serial number
  const std::time_t now = std::time(nullptr);
  const char* cn = "tovra";
  if ((rc = gnutls_x509_crt_set_version(crt.c, 3)) < 0 ||
      (rc = gnutls_x509_crt_set_serial(crt.c, serial, sizeof serial)) < 0 ||
      (rc = gnutls_x509_crt_set_dn_by_oid(crt.c, GNUTLS_OID_X520_COMMON_NAME, 0, cn, std::strlen(cn))) < 0 ||
      (rc = gnutls_x509_crt_set_issuer_dn_by_oid(crt.c, GNUTLS_OID_X520_COMMON_NAME, 0, cn,
                                                 std::strlen(cn))) < 0 ||
      // Clients pin the certificate's digest and check neither dates nor
      // names, so the certificate is made to outlive the community.
      (rc = gnutls_x509_crt_set_activation_time(crt.c, now - 24 * 3600)) < 0 ||
      (rc = gnutls_x509_crt_set_expiration_time(crt.c, static_cast<std::time_t>(-1))) < 0 ||
      (rc = gnutls_x509_crt_set_subject_alt_name(crt.c, GNUTLS_SAN_DNSNAME, "tovra", 5,
                                                 GNUTLS_FSAN_APPEND)) < 0 ||
      (rc = gnutls_x509_crt_set_subject_alt_name(crt.c, GNUTLS_SAN_DNSNAME, "localhost", 9,
                                                 GNUTLS_FSAN_APPEND)) < 0 ||
      (rc = gnutls_x509_crt_set_basic_constraints(crt.c, 0, -1)) < 0 ||
      (rc = gnutls_x509_crt_set_key(crt.c, key.k)) < 0 ||
      (rc = gnutls_x509_crt_sign2(crt.c, crt.c, key.k, GNUTLS_DIG_SHA256, 0)) < 0)
    return gen_error(rc);

  Datum cert_der, key_der;
  rc = gnutls_x509_crt_export2(crt.c, GNUTLS_X509_FMT_DER, &cert_der.d);
  if (rc < 0) return gen_error(rc);
  rc = gnutls_x509_privkey_export2_pkcs8(key.k, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN,
                                         &key_der.d);
  if (rc < 0) return gen_error(rc);

  ServerIdentity id;
  id.cert_der = cert_der.bytes();
  id.key_der = key_der.bytes();
  id.fingerprint = sha256(id.cert_der);
  return id;
}

Result<ServerIdentity> load_or_create_identity(const std::filesystem::path& data_dir) {
  const auto cert_path = data_dir / kCertFile;
  const auto key_path = data_dir / kKeyFile;

  struct stat st {};
  if (::stat(cert_path.c_str(), &st) == 0 && ::stat(key_path.c_str(), &st) == 0) {
    auto cert = sys::read_file(cert_path);
    if (!cert) return cert.error();
    auto key = sys::read_file(key_path);
    if (!key) return key.error();
    ServerIdentity id;
    id.cert_der = std::move(*cert);
    id.key_der = std::move(*key);
    id.fingerprint = sha256(id.cert_der);
    return id;
  }

  auto made = generate_identity();
  if (!made) return made.error();

  const auto cert_tmp = sys::temp_name(cert_path);
  const auto key_tmp = sys::temp_name(key_path);
  if (auto s = sys::write_new_file(cert_tmp, made->cert_der, 0666); !s) return s.error();
  if (auto s = sys::write_new_file(key_tmp, made->key_der, 0600); !s) {
    ::unlink(cert_tmp.c_str());
    return s.error();
  }
  // The old key goes first: between the two renames the folder then holds
  // a certificate without a key, which the next opening replaces, rather
  // than a new certificate beside the old key, which would never serve.
  if (::unlink(key_path.c_str()) != 0 && errno != ENOENT) {
    Error e = sys::errno_error();
    ::unlink(cert_tmp.c_str());
    ::unlink(key_tmp.c_str());
    return e;
  }
  if (::rename(cert_tmp.c_str(), cert_path.c_str()) != 0) {
    Error e = sys::errno_error();
    ::unlink(cert_tmp.c_str());
    ::unlink(key_tmp.c_str());
    return e;
  }
  if (::rename(key_tmp.c_str(), key_path.c_str()) != 0) {
    Error e = sys::errno_error();
    ::unlink(key_tmp.c_str());
    return e;
  }
  sys::sync_dir(data_dir);
  ::chmod(key_path.c_str(), 0600);  // best effort; the file was made 0600
  return made;
}

}  // namespace tovra::lib
