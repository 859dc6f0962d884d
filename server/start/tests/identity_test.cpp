/*
 * Tests the server's certificate and key files, along with the folder helper beneath them. Each
 * test opens an identity in its own temporary folder and compares the returned bytes with the
 * files read back from disk; one also has GnuTLS parse the pair. Opening the same folder again
 * shows when a pair is kept and when a new one is made.
 */
#include "server/start/identity.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "process_util.h"
#include "proto/crypto/digest.h"
#include "server/start/sys_files.h"

namespace tovra::lib {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The mask keeps the set-id and sticky bits as well, so an expected 0600 means exactly that. If
// stat fails, the zeroed struct yields 0 and the caller's comparison fails too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Computed apart from the code under test.
std::array<std::uint8_t, 32> digest_of(const std::vector<std::uint8_t>& bytes) {
  return crypto::sha256(crypto::ByteView(std::span<const std::uint8_t>(bytes)));
}

// A failed read is recorded and gives an empty vector, because the fatal assertions cannot be used
// in a function that returns a value.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  auto r = sys::read_file(p);
  EXPECT_TRUE(r.ok()) << p;
  return r.ok() ? *r : std::vector<std::uint8_t>{};
}

TEST(Identity, FirstOpeningWritesBothFiles) {
  TempDir dir;
  auto id = load_or_create_identity(dir.path);
  ASSERT_TRUE(id.ok()) << id.message();
  EXPECT_EQ(mode_of(dir.path / kKeyFile), 0600u);
  EXPECT_EQ(file_bytes(dir.path / kCertFile), id->certificate_der);
  EXPECT_EQ(file_bytes(dir.path / kKeyFile), id->private_key_der);
  EXPECT_EQ(id->fingerprint, digest_of(file_bytes(dir.path / kCertFile)));
  EXPECT_FALSE(fs::exists(sys::temp_name(dir.path / kCertFile)));
  EXPECT_FALSE(fs::exists(sys::temp_name(dir.path / kKeyFile)));
}

// The certificate is what clients and TLS libraries will read: check the
// files as written with the library rather than trusting the writer.
TEST(Identity, CertificateIsSelfSignedP256WithBothNames) {
  TempDir dir;
  ASSERT_TRUE(load_or_create_identity(dir.path).ok());
  // The second opening finds both files, so what is examined below was loaded from disk and not
  // handed over straight from its creation.
  auto id = load_or_create_identity(dir.path);
  ASSERT_TRUE(id.ok()) << id.message();
  gnutls_x509_crt_t crt;
  ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
  gnutls_datum_t d{id->certificate_der.data(), static_cast<unsigned>(id->certificate_der.size())};
  ASSERT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(crt), GNUTLS_SIGN_ECDSA_SHA256);
  unsigned bits = 0;
  EXPECT_EQ(gnutls_x509_crt_get_pk_algorithm(crt, &bits), GNUTLS_PK_ECDSA);
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  ASSERT_EQ(gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y), 0);
  EXPECT_EQ(curve, GNUTLS_ECC_CURVE_SECP256R1);
  // GnuTLS allocates both coordinates for the caller, who has to free them.
  gnutls_free(x.data);
  gnutls_free(y.data);
  std::vector<std::string> names;
  for (unsigned i = 0;; ++i) {
    char buf[256];
    // Reset on every round, because the call overwrites it with the length of the name it found.
    size_t len = sizeof buf;
    int t = gnutls_x509_crt_get_subject_alt_name(crt, i, buf, &len, nullptr);
    // A negative result marks the end of the names. Another error would end the loop as well, and
    // the comparison below would then find names missing.
    if (t < 0) break;
    if (t == GNUTLS_SAN_DNSNAME) names.emplace_back(buf, len);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"tovra", "localhost"}));
  unsigned verify = 0;
  // The certificate is passed as its own issuer, so this checks the self-signature. A return of 0
  // only says that the check ran; the verdict is in the verify flags.
  EXPECT_EQ(gnutls_x509_crt_verify(crt, &crt, 1, 0, &verify), 0);
  EXPECT_EQ(verify, 0u);  // its own signature holds

  // The PKCS#8 key belongs to this certificate.
  gnutls_x509_privkey_t key;
  ASSERT_EQ(gnutls_x509_privkey_init(&key), 0);
  gnutls_datum_t kd{id->private_key_der.data(), static_cast<unsigned>(id->private_key_der.size())};
  ASSERT_EQ(gnutls_x509_privkey_import_pkcs8(key, &kd, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN),
            0);
  unsigned char kid[64], cid[64];
  size_t klen = sizeof kid, clen = sizeof cid;
  ASSERT_EQ(gnutls_x509_privkey_get_key_id(key, GNUTLS_KEYID_USE_SHA256, kid, &klen), 0);
  ASSERT_EQ(gnutls_x509_crt_get_key_id(crt, GNUTLS_KEYID_USE_SHA256, cid, &clen), 0);
  // A key id is a hash of the public key, so equal ids mean that the private key and the
  // certificate share one key pair.
  EXPECT_EQ(std::vector<unsigned char>(kid, kid + klen), std::vector<unsigned char>(cid, cid + clen));
  gnutls_x509_privkey_deinit(key);
  gnutls_x509_crt_deinit(crt);
}

TEST(Identity, SecondOpeningReusesThePair) {
  TempDir dir;
  auto first = load_or_create_identity(dir.path);
  ASSERT_TRUE(first.ok());
  auto second = load_or_create_identity(dir.path);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->fingerprint, second->fingerprint);
  EXPECT_EQ(first->private_key_der, second->private_key_der);
}

TEST(Identity, EitherFileMissingMakesANewPair) {
  // Half a pair cannot be completed, so whichever file is left must be replaced too: both the
  // fingerprint and the key have to differ from the first ones.
  for (const char* missing : {kKeyFile, kCertFile}) {
    TempDir dir;
    auto first = load_or_create_identity(dir.path);
    ASSERT_TRUE(first.ok());
    fs::remove(dir.path / missing);
    auto second = load_or_create_identity(dir.path);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first->fingerprint, second->fingerprint) << missing;
    EXPECT_NE(first->private_key_der, second->private_key_der) << missing;
    EXPECT_EQ(second->fingerprint, digest_of(file_bytes(dir.path / kCertFile)));
    EXPECT_EQ(file_bytes(dir.path / kKeyFile), second->private_key_der);
  }
}

// What a crash mid-write leaves behind: stale temporary files (one of them
// world-readable) and a certificate without its key. The next opening must
// still produce a working pair with a private key file.
TEST(Identity, LeftoversOfAnInterruptedWriteAreReplaced) {
  TempDir dir;
  // The unnamed stream closes at the end of the statement, so the text is in the file before its
  // mode is changed.
  std::ofstream(sys::temp_name(dir.path / kKeyFile)) << "stale";
  ::chmod(sys::temp_name(dir.path / kKeyFile).c_str(), 0644);
  std::ofstream(sys::temp_name(dir.path / kCertFile)) << "stale";
  std::ofstream(dir.path / kCertFile) << "orphan certificate";
  auto id = load_or_create_identity(dir.path);
  ASSERT_TRUE(id.ok()) << id.message();
  // A mode passed to open counts only when the file is created. Writing into the stale 0644 file
  // would have left the key readable by others, so this shows that it was removed first.
  EXPECT_EQ(mode_of(dir.path / kKeyFile), 0600u);
  EXPECT_EQ(file_bytes(dir.path / kCertFile), id->certificate_der);
  EXPECT_FALSE(fs::exists(sys::temp_name(dir.path / kKeyFile)));
}

TEST(Identity, WriteFailureIsTheSystemsError) {
  TempDir dir;
  // Opening an identity does not create its folder, so the attempt to write a new pair fails with
  // the system's text.
  auto r = load_or_create_identity(dir.path / "missing-folder");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "No such file or directory");
}

TEST(SysFiles, PrivateDirsAreMode0700FromTheStart) {
  TempDir dir;
  const auto deep = dir.path / "a" / "b" / "c";
  ASSERT_TRUE(sys::create_private_dirs(deep).ok());
  EXPECT_EQ(mode_of(dir.path / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_TRUE(sys::create_private_dirs(deep).ok());  // existing is fine
  std::ofstream(dir.path / "file") << "x";
  // mkdir reports EEXIST for the regular file, which the loop accepts; the final folder check then
  // refuses it.
  auto r = sys::create_private_dirs(dir.path / "file");
  ASSERT_FALSE(r.ok());
  // Here "file" passes the loop in the same way, and the mkdir of "file/sub" fails, since its
  // parent is not a folder.
  auto r2 = sys::create_private_dirs(dir.path / "file" / "sub");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.message(), "Not a directory");
}

}  // namespace
}  // namespace tovra::lib
