// Sentences and advice of failed connections, and the keyboard-interactive
// prompt rule.
#include <gtest/gtest.h>

#include <cerrno>

#include "host/ssh_connect.h"

namespace tovra::host::ssh {
namespace {

TEST(ConnectErrorText, ByKind) {
  // Code 0 stands for failures known only by their text, such as name lookups, whose wording
  // differs between systems; these are recognised by the words. EAGAIN gets the same sentence as
  // ETIMEDOUT, since a socket timeout can be reported that way.
  const std::pair<SysError, const char*> cases[] = {
      {{ENOENT, "No such file or directory"}, "Couldn't find h.example. Check the address."},
      {{ECONNREFUSED, "Connection refused"},
       "h.example refused the connection on port 2200: SSH isn't running there, or it uses another port."},
      {{ETIMEDOUT, "Connection timed out"},
       "h.example didn't answer on port 2200. Check the address, and that the server is on."},
      {{EAGAIN, "Resource temporarily unavailable"},
       "h.example didn't answer on port 2200. Check the address, and that the server is on."},
      {{0, "Name or service not known"}, "Couldn't find h.example. Check the address."},
      {{0, "failed to lookup address information"}, "Couldn't find h.example. Check the address."},
      {{0, "No such host is known."}, "Couldn't find h.example. Check the address."},
      {{ENETUNREACH, "Network is unreachable"}, "Couldn't connect to h.example port 2200: Network is unreachable"},
  };
  // An error without a sentence of its own, here ENETUNREACH, keeps the system's text after the
  // host and port.
  for (const auto& [error, sentence] : cases) EXPECT_EQ(connect_error_text("h.example", 2200, error), sentence);
}

// Port 2200 instead of SSH's usual 22 shows that the advice names the target's own port.
SshTarget target_with(SshAuth auth) {
  SshTarget t;
  t.host = "h";
  t.user = "root";
  t.port = 2200;
  t.auth = std::move(auth);
  return t;
}

TEST(ConnectAdvice, ByKind) {
  const SshTarget password = target_with(SshAuth{SshAuth::Password{SecretText("pw")}});
  const SshTarget key = target_with(SshAuth{SshAuth::KeyFile{"/k", std::nullopt}});
  // The targets are held by pointer, so they must be declared before the cases and outlive them.
  struct Case {
    ConnectFailureKind kind;
    const SshTarget* target;
    std::optional<std::string> advice;
  };
  // Refused appears twice because its advice depends on how the user signs in: a password user is
  // pointed to the password or a key file, a key user to authorized_keys.
  const Case cases[] = {
      {ConnectFailureKind::Unreachable, &password,
       "Check the address and that the server is running. If your provider has a firewall in its website, it must "
       "allow SSH (TCP port 2200)."},
      {ConnectFailureKind::Refused, &password,
       "Check the user name and password (your provider's welcome email or control panel has them). Some servers "
       "only allow keys: then use your key file."},
      {ConnectFailureKind::Refused, &key,
       "Check the user name, and that this key is allowed on the server (in ~/.ssh/authorized_keys for that "
       "user)."},
      {ConnectFailureKind::WrongServer, &key,
       "Don't type your password anywhere until you're sure you're reaching your real server (try another "
       "network, or check the server's SSH fingerprint in your provider's console)."},
      {ConnectFailureKind::BadKey, &key, std::nullopt},
      {ConnectFailureKind::Other, &password, std::nullopt},
  };
  for (const auto& c : cases) {
    // The failure's sentence passes through unchanged, and only the advice is chosen here.
    const HostError e = connect_advice(ConnectFailure{c.kind, "The sentence."}, *c.target);
    EXPECT_EQ(e.message, "The sentence.");
    // Where no advice is expected the optional must be empty, since an empty text would not
    // compare equal. The kind is printed as a number to tell the cases apart.
    EXPECT_EQ(e.advice, c.advice) << static_cast<int>(c.kind);
    EXPECT_FALSE(e.droplet.has_value());
  }
}

// A password may answer the prompts only if every one of them hides what is typed and contains the
// word "password" in upper or lower case.
TEST(PasswordPrompts, Rule) {
  EXPECT_TRUE(password_prompts_only({{"Password: ", false}}));
  EXPECT_TRUE(password_prompts_only({{"ana's PASSWORD:", false}, {"password again:", false}}));
  // A round without prompts passes, as nothing in it breaks the rule; keyboard-interactive servers
  // may send such rounds.
  EXPECT_TRUE(password_prompts_only({}));
  EXPECT_FALSE(password_prompts_only({{"Password: ", true}}));               // shown while typed
  EXPECT_FALSE(password_prompts_only({{"Verification code: ", false}}));     // a one-time code
  // One unsuitable prompt rejects the whole round, even beside a proper password prompt, so the
  // password is not offered as an answer to "Code:".
  EXPECT_FALSE(password_prompts_only({{"Password: ", false}, {"Code:", false}}));
  EXPECT_EQ(kMaxKbdintRounds, 5);
}

}  // namespace
}  // namespace tovra::host::ssh
