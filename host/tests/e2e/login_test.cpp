// Logging in to a real sshd: password, keyboard-interactive, keys of every
// supported file form, and the refusals.
#include <gtest/gtest.h>

#include "host/ssh_connect.h"
#include "sshd_fixture.h"

namespace tovra::host::e2e {
namespace {

using namespace std::chrono_literals;
using ssh::ConnectFailureKind;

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
  EXPECT_NE(sshd.log().find("keyboard-interactive"), std::string::npos);
}

}  // namespace
}  // namespace tovra::host::e2e
