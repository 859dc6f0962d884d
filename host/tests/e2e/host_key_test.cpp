// The host-key check against a real sshd: pins, ~/.ssh/known_hosts entries
// that match, differ or don't count, and that a rejected server hears
// nothing of the login.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/ssh_connect.h"
#include "sshd_fixture.h"

namespace tovra::host::e2e {
namespace {

using namespace std::chrono_literals;
using ssh::ConnectFailureKind;
namespace fs = std::filesystem;

// A public line and fingerprint of a key that isn't the server's.
struct OtherKey {
  std::string line;
  std::string fingerprint;
};
OtherKey other_key(const char* type) {
  const auto path = temp_dir() / "other";
  sh(std::string("ssh-keygen -q -t ") + type + " -N '' -C '' -f " + path.string());
  std::istringstream pub(sh("cat " + path.string() + ".pub"));
  std::string t, b64;
  pub >> t >> b64;
  std::istringstream lf(sh("ssh-keygen -lf " + path.string() + ".pub"));
  std::string bits, fp;
  lf >> bits >> fp;
  return {t + " " + b64, fp};
}

// A HOME of the test's own with the given known_hosts text (none when
// nullopt).
fs::path home_with(const std::optional<std::string>& known_hosts) {
  const fs::path home = temp_dir();
  ::setenv("HOME", home.c_str(), 1);
  if (known_hosts) {
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "known_hosts", std::ios::binary) << *known_hosts;
  }
  return home;
}

TEST(HostKey, PinThatDiffersRejectsBeforeAnyLogin) {
  Sshd sshd;
  const OtherKey other = other_key("ed25519");
  // Listing the real key in known_hosts doesn't help against a pin.
  home_with(fmt::format("[127.0.0.1]:2222 {}\n", sshd.public_line()));
  auto target = password_target("ana", kAnaPassword);
  target.host_key = other.fingerprint;

  auto session = ssh::connect(target, 15s);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind, ConnectFailureKind::WrongServer);
  EXPECT_EQ(session.error().message,
            fmt::format("127.0.0.1 isn't the server Tovra expected: its identity key is {}, not {}. Someone may be "
                        "intercepting the connection, so nothing was sent. (If you reinstalled or rebuilt the "
                        "server, remove it from Tovra's list of servers you set up and try again.)",
                        sshd.fingerprint(), other.fingerprint));
  EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos) << sshd.log();
}

TEST(HostKey, MatchingPinLogsIn) {
  Sshd sshd;
  home_with(std::nullopt);
  auto target = password_target("ana", kAnaPassword);
  target.host_key = sshd.fingerprint();
  auto session = ssh::connect(target, 15s);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->host_key, *target.host_key);
}

// known_hosts entries naming this server (127.0.0.1 on port 2222) with
// another key of the same type; each on line 3, after a comment and a
// certificate-authority line.
struct Changed {
  const char* name;
  const char* entry;  // "{}" is the other key's line
  bool hash;
};
void PrintTo(const Changed& c, std::ostream* os) { *os << c.name; }

class ChangedEntry : public ::testing::TestWithParam<Changed> {};

TEST_P(ChangedEntry, RejectsWithLineAndPath) {
  Sshd sshd;
  const OtherKey other = other_key("ed25519");
  const std::string entry = fmt::format(fmt::runtime(GetParam().entry), other.line);
  const fs::path home =
      home_with(fmt::format("# servers\n@cert-authority * {}\n{}\n", sshd.public_line(), entry));
  const fs::path file = home / ".ssh" / "known_hosts";
  if (GetParam().hash) {
    sh("ssh-keygen -q -H -f " + file.string() + " >/dev/null 2>&1");
    fs::remove(file.string() + ".old");
  }
  const std::string before = read_all(file);

  auto session = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().kind, ConnectFailureKind::WrongServer);
  EXPECT_EQ(session.error().message,
            fmt::format("127.0.0.1's identity key isn't the one your PC's SSH remembers (line 3 of {}). Someone "
                        "may be intercepting the connection, so nothing was sent. If the server was reinstalled, "
                        "remove that line and try again.",
                        file.string()));
  EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos);
  EXPECT_EQ(read_all(file), before);
}

INSTANTIATE_TEST_SUITE_P(Entries, ChangedEntry,
                         ::testing::Values(Changed{"Plain", "other.example,[127.0.0.1]:2222 {}", false},
                                           Changed{"Hashed", "[127.0.0.1]:2222 {}", true},
                                           Changed{"Pattern", "[127.0.0.*]:2222 {}", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Entries that don't speak against the server's key: the login goes ahead
// and the file stays as it was.
struct Unlisted {
  const char* name;
  const char* type;   // of the other key
  const char* entry;  // "{}" is the other key's line; empty: no file
};
void PrintTo(const Unlisted& u, std::ostream* os) { *os << u.name; }

class NotAgainst : public ::testing::TestWithParam<Unlisted> {};

TEST_P(NotAgainst, Accepts) {
  Sshd sshd;
  const OtherKey other = other_key(GetParam().type);
  const std::string entry = GetParam().entry;
  const fs::path home =
      home_with(entry.empty() ? std::nullopt
                              : std::optional(fmt::format(fmt::runtime(entry + "\n"), other.line)));
  const fs::path file = home / ".ssh" / "known_hosts";
  const bool had_file = fs::exists(file);
  const std::string before = had_file ? read_all(file) : "";

  auto session = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->host_key, sshd.fingerprint());
  EXPECT_EQ(fs::exists(file), had_file);
  if (had_file) EXPECT_EQ(read_all(file), before);
}

INSTANTIATE_TEST_SUITE_P(Entries, NotAgainst,
                         ::testing::Values(Unlisted{"OnlyForPort22", "ed25519", "127.0.0.1 {}"},
                                           Unlisted{"OnlyRsa", "rsa", "[127.0.0.1]:2222 {}"},
                                           Unlisted{"OtherHost", "ed25519", "[10.0.0.1]:2222 {}"},
                                           Unlisted{"NoFile", "ed25519", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostKey, ListedKeyLogsIn) {
  Sshd sshd;
  const OtherKey other = other_key("ed25519");
  // An older changed line before the right one doesn't count against it.
  home_with(fmt::format("[127.0.0.1]:2222 {}\n[127.0.0.1]:2222 {}\n", other.line, sshd.public_line()));
  auto session = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_TRUE(session.ok()) << session.error().message;
}

TEST(HostKey, UnsetHomeAccepts) {
  Sshd sshd;
  ::unsetenv("HOME");
  auto session = ssh::connect(password_target("ana", kAnaPassword), 15s);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->host_key, sshd.fingerprint());
}

}  // namespace
}  // namespace tovra::host::e2e
