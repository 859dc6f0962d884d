#pragma once
// Opening one SSH connection and logging in: TCP within a time limit, the
// SSH handshake within a second one, the host-key check, then password,
// keyboard-interactive or public-key login. Every failure is a
// ConnectFailure with one whole sentence; connect_advice turns it into the
// HostError the wizard shows.
//
// Blocking; call on a worker thread. Nothing here writes to a job log, and
// no password or passphrase reaches a message.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/job.h"
#include "host/ssh_session.h"
#include "proto/result.h"

namespace tovra::host::ssh {

// Connects to target.host:target.port and logs in. `timeout` bounds the name
// lookup with the TCP connection, and then, afresh, the SSH handshake. The
// session's host_key is the fingerprint accepted in the handshake.
// Failures: every sentence of the ConnectFailure table (see ssh_connect.cpp).
Result<SshSession, ConnectFailure> connect(const SshTarget& target, std::chrono::milliseconds timeout,
                                           LinkLimits limits = {});

// The host-key check's view of one connection attempt.
struct ServerKeyHandler {
  std::string host;
  std::optional<std::string> host_key;  // the pin
  std::optional<std::string> seen_key;  // fingerprint of the last key checked
  std::optional<std::string> key_problem;  // the sentence of a rejection
  std::uint16_t port = 22;
};

// Accepts or rejects the key the server presented. Always records the key's
// fingerprint in seen_key. With a pin, the fingerprint must equal it byte for
// byte. Without, HOME/.ssh/known_hosts is read (never written): only an entry
// for this host and port with a key of the same type but other bytes rejects,
// with the line number; a missing or unreadable file, an unset HOME, or a host
// not listed accept. A rejection leaves its sentence in key_problem.
bool check_server_key(ServerKeyHandler& handler, ssh_key server_key);

// "SHA256:" and the unpadded standard Base64 of the SHA-256 of the key's
// wire encoding, as OpenSSH prints it; empty when the key can't be encoded.
std::string fingerprint(ssh_key key);

// The key an SshAuth logs in with: none for a password; the shared key; or
// the key file decoded (with the passphrase when non-empty). Failures are of
// kind BadKey, with the sentences of the key-file table. Touches no network.
Result<SharedKey, ConnectFailure> load_key(const SshAuth& auth);

// A system error from connecting: errno (0 when there is none, as for a
// failed name lookup) and its text.
struct SysError {
  int code = 0;
  std::string text;
};

// The sentence for a failed TCP connection by the error's kind.
std::string connect_error_text(std::string_view host, std::uint16_t port, const SysError& error);

// The failure as the wizard shows it, with the advice its kind calls for.
HostError connect_advice(ConnectFailure failure, const SshTarget& target);

// One prompt of a keyboard-interactive request.
struct Prompt {
  std::string text;
  bool echo = false;
};

// How many replies of a keyboard-interactive exchange are looked at; a sixth
// counts as a refusal.
inline constexpr int kMaxKbdintRounds = 5;

// Whether a keyboard-interactive request may be answered with the password:
// every prompt hidden and mentioning "password" (any case). A request with
// no prompts may (with no answers).
bool password_prompts_only(const std::vector<Prompt>& prompts);

}  // namespace tovra::host::ssh
