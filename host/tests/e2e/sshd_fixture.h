#pragma once
// A real OpenSSH server for one test, inside the sandbox (see ./sandbox):
// /usr/sbin/sshd -D -e on 127.0.0.1:2222 with its own host key, logging at
// debug level to a file the test can read. The sandbox made the users.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/ssh_session.h"
#include "host/tests/test_files.h"

namespace tovra::host::e2e {
using ssh::SshAuth;
using ssh::SshTarget;
}

namespace tovra::host::e2e {

inline constexpr std::uint16_t kSshdPort = 2222;

// The sandbox's users and their passwords (set by ./sandbox).
inline constexpr const char* kAnaPassword = "ana-sandbox-pw";
inline constexpr const char* kBobPassword = "bob-sandbox-pw";
inline constexpr const char* kCarolPassword = "carol-sandbox-pw";

enum class SshdLogin {
  Password,             // password (and keyboard-interactive) and keys
  KeyboardInteractive,  // keyboard-interactive only
  PublicKey,            // keys only
};

class Sshd {
 public:
  // On 127.0.0.1:`port` with a new host key, or a copy of `host_key` (an
  // OpenSSH private-key file).
  explicit Sshd(SshdLogin login = SshdLogin::Password, std::uint16_t port = kSshdPort,
                const std::optional<std::filesystem::path>& host_key = std::nullopt);
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // The host key's fingerprint as `ssh-keygen -lf` prints it.
  std::string fingerprint() const;
  // The host key's public line ("ssh-ed25519 AAAA...").
  std::string public_line() const;
  // Everything sshd logged so far.
  std::string log() const;

  const std::filesystem::path& dir() const { return dir_; }
  // Stops (SIGSTOP) every process serving a connection, so that the server
  // falls silent without closing anything.
  void freeze_sessions() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

using testing_files::read_all;
using testing_files::sh;
using testing_files::temp_dir;

// Adds a public-key line to the user's ~/.ssh/authorized_keys.
void authorize(const std::string& user, const std::string& public_line);

// Targets on the fixture's sshd.
SshTarget password_target(const std::string& user, const std::string& password);
SshTarget key_file_target(const std::string& user, const std::filesystem::path& key,
                          const std::string& passphrase = "");

}  // namespace tovra::host::e2e
