#pragma once
// Where and how to log in over SSH (SshTarget, SshAuth), the logged-in
// connection (SshSession), and a failed login (ConnectFailure).
//
// SSH work blocks the calling worker thread ("tovra-setup"); one session is
// used by one thread at a time.
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/secret_text.h"

namespace tovra::host::ssh {

// A private key in memory, shared read-only (the program's own key).
using SharedKey = std::shared_ptr<ssh_key_struct>;

// Takes ownership of a key from libssh; null stays null.
SharedKey share_key(ssh_key raw);

struct SshAuth {
  struct Password {
    SecretText password;
  };
  struct KeyFile {
    std::filesystem::path path;
    std::optional<SecretText> passphrase;  // used only when non-empty
  };
  struct Key {
    SharedKey key;
  };
  std::variant<Password, KeyFile, Key> method;

  bool is_password() const { return std::holds_alternative<Password>(method); }
};

struct SshTarget {
  std::string host;  // name or address; IPv6 without brackets
  std::string user;
  std::optional<SecretText> sudo_password;  // for the setup's sudo, never sent here
  // Pinned host-key fingerprint ("SHA256:..."); when present ~/.ssh/known_hosts
  // is not consulted.
  std::optional<std::string> host_key;
  SshAuth auth;
  std::uint16_t port = 22;
};

enum class ConnectFailureKind {
  Unreachable = 0,  // no TCP, no SSH greeting, closed, network error: retried
  Refused = 1,      // password or key refused: retried for a while
  BadKey = 2,       // the key can't be read or used
  WrongServer = 3,  // host key differs from the pin or known_hosts
  Other = 4,
};

struct ConnectFailure {
  ConnectFailureKind kind;
  std::string message;  // one whole sentence for the user
};

// How a quiet connection is kept alive and when it is given up: a keepalive
// request after each `keepalive_interval` with nothing from the server, the
// connection dropped when the timer fires once more after `keepalive_limit`
// unanswered ones, or after `inactivity` with nothing at all.
struct LinkLimits {
  std::chrono::milliseconds keepalive_interval{15'000};
  int keepalive_limit = 3;
  std::chrono::milliseconds inactivity{120'000};
};

// Owns one libssh session in non-blocking mode with the event loop that
// drives it. Closing (destruction) disconnects.
class SshHandle {
 public:
  SshHandle(ssh_session session, LinkLimits limits);
  SshHandle(SshHandle&& other) noexcept;
  SshHandle& operator=(SshHandle&& other) noexcept;
  SshHandle(const SshHandle&) = delete;
  SshHandle& operator=(const SshHandle&) = delete;
  ~SshHandle();

  ssh_session raw() const { return session_; }

  // Waits at most one keepalive interval for the server and handles what
  // came (channel callbacks run here). Sends keepalives and drops the
  // connection by the LinkLimits. Returns the reason when the connection is
  // gone; nullopt while it lives.
  std::optional<std::string> pump();
  // The same, waiting at most `max_wait` (so that a caller can look at a
  // stop request between waits).
  std::optional<std::string> pump(std::chrono::milliseconds max_wait);

  // The libssh error text of the session, or `fallback` when it has none.
  std::string error_text(const char* fallback) const;

 private:
  void close();

  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  LinkLimits limits_;
  std::chrono::steady_clock::time_point last_heard_;
  std::chrono::steady_clock::time_point next_keepalive_;
  int unanswered_ = 0;
  std::optional<std::string> gone_;  // why the connection was dropped here
};

struct SshSession {
  std::string host_key;  // fingerprint seen in this handshake; empty when none
  SshHandle handle;
};

}  // namespace tovra::host::ssh
