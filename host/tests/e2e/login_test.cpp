// Logging in to a real sshd: password, keyboard-interactive, keys of every
// supported file form, and the refusals.
#include <gtest/gtest.h>

#include "host/keys.h"
#include "host/ssh_connect.h"
#include "host/ssh_exec.h"
#include "sshd_fixture.h"

namespace tovra::host::e2e {
namespace {

using namespace std::chrono_literals;
using ssh::ConnectFailureKind;

// The fingerprint is read from the running fixture rather than from a constant, so the check holds
// only if the session reports the key this very server presented.
TEST(Login, PasswordGivesTheHostKeyOfTheServer) {
  Sshd sshd(SshdLogin::Password);
  auto session = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->host_key, sshd.fingerprint());
}

TEST(Login, KeyboardInteractiveAnswersThePasswordPrompt) {
  Sshd sshd(SshdLogin::KeyboardInteractive);
  auto session = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_TRUE(session.ok()) << session.error().message << "\n" << sshd.log();
  EXPECT_EQ(session->host_key, sshd.fingerprint());
  // A session that opens doesn't tell which method was used; the server's own log does.
  EXPECT_NE(sshd.log().find("keyboard-interactive"), std::string::npos);
}

TEST(Login, WrongPasswordIsRefused) {
  Sshd sshd(SshdLogin::Password);
  auto session = ssh::connect(password_target("ana", "not-her-password"), 15s);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind, ConnectFailureKind::Refused);
  // The whole text is compared, which fixes the host and user it names and also shows that the
  // rejected password isn't repeated in it.
  EXPECT_EQ(session.error().message, "127.0.0.1 didn't accept the password for the user \"ana\".");
}

// The password is the one that logs ana in above, so the refusal comes from the server's login
// setup. The kind is the same as for a wrong password; only the message tells the two apart.
TEST(Login, PasswordAgainstKeysOnlyTellsToUseAKeyFile) {
  Sshd sshd(SshdLogin::PublicKey);
  auto session = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind, ConnectFailureKind::Refused);
  EXPECT_EQ(session.error().message,
            "127.0.0.1 doesn't allow logging in with a password. Use a key file instead (most providers let you "
            "add your SSH key when you create the server).");
}

// Key files as ssh-keygen writes them, in each form the reader takes.
struct KeyForm {
  const char* name;
  // Pasted unquoted into a shell command so that it splits into several arguments.
  const char* keygen;  // ssh-keygen arguments choosing type and format
  // Goes between single quotes in that command: it may hold a space, as "pass phrase" does, but
  // not a single quote.
  const char* passphrase;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyForm.
// Without it a failing case would print the struct as raw bytes.
void PrintTo(const KeyForm& form, std::ostream* os) { *os << form.name; }

class KeyFiles : public ::testing::TestWithParam<KeyForm> {};

TEST_P(KeyFiles, LogIn) {
  const KeyForm& form = GetParam();
  Sshd sshd(SshdLogin::PublicKey);
  const auto key = temp_dir() / "id";
  // An empty passphrase is still passed as -N '', which keeps ssh-keygen from stopping to ask for
  // one.
  sh(std::string("ssh-keygen -q ") + form.keygen + " -N '" + form.passphrase + "' -C '' -f " + key.string());
  authorize("ana", sh("cat " + key.string() + ".pub"));

  auto session = ssh::connect(key_file_target("ana", key, form.passphrase), 15s);
  ASSERT_TRUE(session.ok()) << session.error().message << "\n" << sshd.log();
  EXPECT_EQ(session->host_key, sshd.fingerprint());
  // Chosen by the key type in the arguments, not by the case name: "-t rsa -b 2048 -m PEM"
  // matches, while "-t ecdsa -b 256 -m PEM" doesn't, since "ecdsa" has no "rsa" in it.
  if (std::string(form.keygen).find("rsa") != std::string::npos) {
    // OpenSSH announces both RSA hashes; the stronger one signs.
    EXPECT_NE(sshd.log().find("authenticated 1 pkalg rsa-sha2-512"), std::string::npos) << sshd.log();
  }
}

// The last argument names the cases, as in Forms/KeyFiles.LogIn/PemRsa. GoogleTest needs these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, KeyFiles,
    ::testing::Values(KeyForm{"OpensshEd25519", "-t ed25519", ""}, KeyForm{"PemRsa", "-t rsa -b 2048 -m PEM", ""},
                      KeyForm{"EcPem", "-t ecdsa -b 256 -m PEM", ""}, KeyForm{"Pkcs8", "-t ecdsa -b 384 -m PKCS8", ""},
                      KeyForm{"EncryptedPkcs8", "-t rsa -b 2048 -m PKCS8", "pass phrase"},
                      KeyForm{"EncryptedOpenssh", "-t ed25519", "pass phrase"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key pair is valid but its public half is never authorized, so this is the server's refusal
// and not a problem with the file.
TEST(Login, KeyNotAuthorizedIsRefused) {
  Sshd sshd(SshdLogin::PublicKey);
  const auto key = temp_dir() / "id";
  sh("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
  auto session = ssh::connect(key_file_target("carol", key), 15s);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind, ConnectFailureKind::Refused);
  EXPECT_EQ(session.error().message, "127.0.0.1 didn't accept the key for the user \"carol\".");
}

TEST(Login, OwnKeyLogsIn) {
  Sshd sshd(SshdLogin::PublicKey);
  auto own = keys::load_or_create_own_key(temp_dir());
  ASSERT_TRUE(own.ok()) << own.error().full();
  authorize("bob", own->public_line);
  auto target = password_target("bob", "");
  // Replaces the password login that password_target put in; the rest of the target stays.
  target.auth = SshAuth{SshAuth::Key{own->key}};
  auto session = ssh::connect(target, 15s);
  ASSERT_TRUE(session.ok()) << session.error().message;
}

// A null key must give BadKey rather than Refused, so a caller can tell a missing key from one the
// server turned down.
TEST(Login, KeyLoginWithoutAKey) {
  Sshd sshd(SshdLogin::PublicKey);
  auto target = password_target("bob", "");
  target.auth = SshAuth{SshAuth::Key{nullptr}};
  auto session = ssh::connect(target, 15s);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind, ConnectFailureKind::BadKey);
  EXPECT_EQ(session.error().message, "No key to log in with.");
}

TEST(Login, SilentServerIsDroppedByTheKeepaliveLimit) {
  Sshd sshd;
  // Short intervals so the test stays quick; the program uses 15 s x 3.
  const ssh::LinkLimits limits{100ms, 3, 60s};
  auto session = ssh::connect(password_target("bob", kBobPassword), 15s, limits);
  ASSERT_TRUE(session.ok()) << session.error().message;
  // Frozen only after the login has succeeded, so the silence hits an open session. With 100 ms x
  // 3 the limit is reached in well under a second, and the error names the step that was waiting.
  sshd.freeze_sessions();
  auto out = ssh::exec(*session, "true", {}, [](std::string_view) {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().full(), "opening an SSH channel: the server stopped answering keepalive requests");
}

}  // namespace
}  // namespace tovra::host::e2e
