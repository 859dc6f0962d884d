// Key files that can't be used end before any connection is made.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/ssh_connect.h"
#include "host/tests/test_files.h"
#include "proto/unique_fd.h"

namespace tovra::host::ssh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test a temporary folder for key files and a listening socket on loopback. fail_with
// aims its connection at that socket and then looks whether anything arrived, which shows that a
// bad key is reported before the network is touched.
class KeyLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_files::temp_dir();
    // A listener that must never see a connection.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one; getsockname below reads back
    // which.
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening is enough: the system completes incoming connections by itself and queues them, so
    // an attempt would be visible without any accept.
    ASSERT_EQ(::listen(listener_.get(), 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode writes the bytes unchanged. The stream is a temporary that closes at the end of
  // its statement, so the file is complete when the path is returned.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Uses the same file name each time and removes the old pair first, because ssh-keygen asks
  // before it overwrites a key. The passphrase is put between single quotes in a shell command, so
  // it may contain blanks but no single quote.
  fs::path keygen(const std::string& args, const std::string& passphrase) {
    const fs::path p = dir_ / "id";
    fs::remove(p);
    fs::remove(p.string() + ".pub");
    const std::string cmd = fmt::format("ssh-keygen -q {} -N '{}' -f {}", args, passphrase, p.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return p;
  }

  ConnectFailure fail_with(const fs::path& key, std::optional<std::string> passphrase) {
    SshTarget t;
    t.host = "127.0.0.1";
    t.user = "ana";
    t.port = port_;
    SshAuth::KeyFile file{key, std::nullopt};
    // Without a value the target carries no passphrase at all, which is a different input from an
    // empty one; the tests use both.
    if (passphrase) file.passphrase = SecretText(*passphrase);
    t.auth = SshAuth{std::move(file)};
    auto r = connect(t, 5s);
    EXPECT_FALSE(r.ok());
    // A zero timeout only asks for the present state: 0 means that no connection is waiting in the
    // queue.
    pollfd p{listener_.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was made";
    // If the connection unexpectedly succeeded there is no error to read, so a placeholder is
    // returned and the caller's own checks fail too.
    return r.ok() ? ConnectFailure{ConnectFailureKind::Other, ""} : r.error();
  }

  fs::path dir_;
  UniqueFd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port_ = 0;
};

TEST_F(KeyLoad, UnusableFilesGiveTheirSentences) {
  // The leading blanks are part of the case: a public key line is recognised despite them.
  const auto pub_line = write("id.pub", "   ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG... me@host\n");
  const auto ecdsa_pub = write("ec.pub", "ecdsa-sha2-nistp256 AAAA me\n");
  // The PuTTY mark is on the second line, so looking at the start of the file alone would miss it.
  const auto ppk = write("id.ppk", "Comment: x\nPuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n");
  const auto garbage = write("garbage", "this is not a key\n");
  // The length is given because the text contains a zero byte, where a plain C string would end
  // after two of the four bytes.
  const auto binary = write("binary", std::string("\xff\xfe\x00\x01", 4));
  const auto missing = dir_ / "missing";
  const struct {
    fs::path path;
    std::string sentence;
  } cases[] = {
      {pub_line, "That's a public key (.pub). Pick the private key file next to it (the one without .pub)."},
      {ecdsa_pub, "That's a public key (.pub). Pick the private key file next to it (the one without .pub)."},
      {ppk,
       "That's a PuTTY key (.ppk). Open it in PuTTYgen and use Conversions > Export OpenSSH key, then pick the "
       "exported file."},
      {garbage, fmt::format("Couldn't use the key file {}: it isn't a private key in a form Tovra reads (OpenSSH, "
                            "PEM or PKCS#8)",
                            garbage.string())},
      {binary, fmt::format("Couldn't read the key file {}: the file isn't UTF-8 text", binary.string())},
      {missing, fmt::format("Couldn't read the key file {}: No such file or directory", missing.string())},
      {dir_, fmt::format("Couldn't read the key file {}: Is a directory", dir_.string())},
  };
  for (const auto& c : cases) {
    const auto f = fail_with(c.path, std::nullopt);
    EXPECT_EQ(f.kind, ConnectFailureKind::BadKey);
    EXPECT_EQ(f.message, c.sentence);
  }
}

TEST_F(KeyLoad, PassphraseMissingOrWrong) {
  // The three commands store the encrypted key in three forms: OpenSSH's own, PKCS#8 and PEM. The
  // user has to get the same sentences for all of them.
  for (const char* args : {"-t ed25519", "-t ecdsa -m PKCS8", "-t rsa -b 1024 -m PEM"}) {
    const auto key = keygen(args, "right one");
    // No passphrase and an empty one count as the same thing: one is still to be typed, and none
    // is called wrong.
    for (const auto& empty : {std::optional<std::string>(), std::optional<std::string>("")}) {
      EXPECT_EQ(fail_with(key, empty).message, "This key is protected by a passphrase. Type it in the passphrase box.")
          << args;
    }
    const auto wrong = fail_with(key, "wrong one");
    EXPECT_EQ(wrong.kind, ConnectFailureKind::BadKey);
    EXPECT_EQ(wrong.message, "The passphrase for this key isn't right.") << args;
  }
}

TEST_F(KeyLoad, PassphraseForAnOpenKeyIsNotCalledWrong) {
  // A passphrase given for a key that has none is simply not needed.
  const auto key = keygen("-t ed25519", "");
  // Calls load_key directly, since fail_with expects a failure and this key loads.
  auto loaded = load_key(SshAuth{SshAuth::KeyFile{key, SecretText("unneeded")}});
  EXPECT_TRUE(loaded.ok());
}

TEST(LoadKey, PasswordHasNoKeyAndSharedKeyIsShared) {
  auto none = load_key(SshAuth{SshAuth::Password{SecretText("pw")}});
  ASSERT_TRUE(none.ok());
  // Success with an empty key: a password login has nothing to load, and that is not an error.
  EXPECT_FALSE(*none);

  ssh_key raw = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
  const SharedKey key = share_key(raw);
  auto same = load_key(SshAuth{SshAuth::Key{key}});
  ASSERT_TRUE(same.ok());
  // Compares the handles themselves, so a copy of the key with equal contents would not pass.
  EXPECT_EQ(same->get(), key.get());
}

}  // namespace
}  // namespace tovra::host::ssh
