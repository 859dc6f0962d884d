// ssh::connect: TCP, handshake, host-key check, login.
//
// libssh 0.10 has no host-key callback: the key is checked right after the
// key exchange, before any ssh_userauth_* call, so a rejected server never
// sees a user name, password or signature.
#include "host/ssh_connect.h"

#include <poll.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "host/tcp_connect.h"

namespace tovra::host::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the session from ssh_new until connect hands it to an SshHandle, so an early return in
// between ends the connection and frees the memory.
struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

ConnectFailure failure(ConnectFailureKind kind, std::string message) { return ConnectFailure{kind, std::move(message)}; }

// The algorithm lists, in order of preference. libssh adds the extension and
// strict-key-exchange markers itself.
constexpr const char* kKeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
// The client's order decides: the first name the server also supports is used. ssh-rsa, which
// signs with SHA-1, comes last and serves just those servers that offer none of the others.
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
// With "none" in front, compression is used just when a server refuses to go without it.
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";

// The session's settings. Nothing is read from ~/.ssh/config (it must not
// redirect the connection), libssh logs nothing. No agent is asked: only
// the chosen password or key is offered.
bool configure(ssh_session s, const SshTarget& target, int fd) {
  const int verbosity = SSH_LOG_NOLOG;
  // libssh reads the port through a pointer to unsigned int, so the 16-bit value is widened into a
  // local first.
  const unsigned port = target.port;
  const bool no = false;
  // New session keys are negotiated after 1 GiB (2 to the power 30 bytes) or 3600 seconds,
  // whichever comes first.
  const std::uint64_t rekey_data = std::uint64_t{1} << 30;
  const std::uint32_t rekey_time = 3600;
  bool ok = ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HOST, target.host.c_str()) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_USER, target.user.c_str()) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &no) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kHostKeys) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMacs) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMacs) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_data) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time) == SSH_OK;
  // The settings above are all required, and one failure ends the attempt. Compression below may
  // fall back instead.
  if (!ok) return false;
  // A libssh built without zlib offers no compression.
  if (ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, kCompression) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, kCompression) != SSH_OK) {
    ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, "none");
    ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, "none");
  }
  // Given a connected descriptor, libssh opens no socket of its own, so the time limit already
  // applied by tcp_connect holds for the TCP part.
  return ssh_options_set(s, SSH_OPTIONS_FD, &fd) == SSH_OK;
}

// libssh reports socket errors as "Socket error: <strerror text>"; the
// number is found again by its text.
int errno_from_text(std::string_view text) {
  // Tries 1 to 133 and takes the first number whose text is equal. 0 means no match, the same
  // value SysError uses for an error without a number.
  for (int e = 1; e < 134; ++e) {
    if (text == std::strerror(e)) return e;
  }
  return 0;
}

// Sorts libssh's error text into a failure kind. The tests for a closed connection must come
// first: "Socket error: disconnected" also starts with the socket prefix and would otherwise be
// looked up as a system error, which it isn't.
ConnectFailure handshake_failure(ssh_session s, const SshTarget& t) {
  const std::string error = ssh_get_error(s) ? ssh_get_error(s) : "";
  constexpr std::string_view kSocket = "Socket error: ";
  if (error.find("SSH_MSG_DISCONNECT") != std::string::npos || error == "Socket error: disconnected" ||
      error.find("Connection closed") != std::string::npos || error.find("disconnected") != std::string::npos) {
    return failure(ConnectFailureKind::Unreachable,
                   fmt::format("{} closed the connection (it may still be starting up).", t.host));
  }
  // Matches at the start of the text only. "Socket error: Connection refused" leaves "Connection
  // refused", which becomes ECONNREFUSED and then the same sentence a failed TCP connection gets.
  if (error.rfind(kSocket, 0) == 0) {
    const std::string text = error.substr(kSocket.size());
    const int code = errno_from_text(text);
    // A reset (the server closed with our greeting unread) is a close too.
    if (code == ECONNRESET || code == EPIPE) {
      return failure(ConnectFailureKind::Unreachable,
                     fmt::format("{} closed the connection (it may still be starting up).", t.host));
    }
    // When no number was found, code is 0 and the text still carries the reason.
    return failure(ConnectFailureKind::Unreachable,
                   connect_error_text(t.host, t.port, SysError{code, text}));
  }
  // What remains isn't about the socket, for example two sides with no algorithm in common, so
  // libssh's own words are shown.
  return failure(ConnectFailureKind::Other, fmt::format("SSH connection to {} failed: {}", t.host, error));
}

// Runs the identification and key exchange without blocking, within the
// deadline; then checks the host key.
std::optional<ConnectFailure> handshake(ssh_session s, int fd, const SshTarget& t, ServerKeyHandler& handler,
                                        Clock::time_point deadline) {
  // In this mode ssh_connect returns SSH_AGAIN instead of waiting, which lets the loop keep the
  // deadline. The session stays non-blocking afterwards, and the login steps run by drive depend
  // on that.
  ssh_set_blocking(s, 0);
  for (;;) {
    const int rc = ssh_connect(s);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) return handshake_failure(s, t);
    // Tested after ssh_connect has had its turn, so a handshake completed at the last moment still
    // succeeds.
    if (ms_until(deadline) == 0) {
      return failure(ConnectFailureKind::Unreachable, fmt::format("{} accepted the connection but didn't speak SSH.", t.host));
    }
    short events = POLLIN;
    // Waiting for writability is asked for only while libssh has unsent bytes. An idle socket is
    // nearly always writable, so asking each time would make poll return at once and the loop
    // spin.
    if ((ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    pollfd p{fd, events, 0};
    // A timeout or an interrupting signal isn't an error here: the loop goes round, tries
    // ssh_connect again and meets the deadline test.
    if (::poll(&p, 1, ms_until(deadline)) < 0 && errno != EINTR) {
      return failure(ConnectFailureKind::Unreachable, connect_error_text(t.host, t.port, SysError{errno, std::strerror(errno)}));
    }
  }
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) {
    return failure(ConnectFailureKind::Other, fmt::format("SSH connection to {} failed: {}", t.host, "the server sent no host key"));
  }
  // The caller owns the key libssh returned; sharing it at once gets it freed on both paths below.
  const SharedKey server_key = share_key(raw);
  // The check also fills handler.seen_key, which connect later hands out with the finished
  // session.
  if (!check_server_key(handler, server_key.get())) {
    std::string problem = handler.key_problem.value_or("");
    handler.key_problem.reset();
    return failure(ConnectFailureKind::WrongServer, std::move(problem));
  }
  return std::nullopt;
}

// For a login that broke down, as opposed to one the server turned down: the kind is Other, so the
// password or key isn't blamed.
ConnectFailure login_error(SshHandle& h, const char* fallback) {
  return failure(ConnectFailureKind::Other, fmt::format("Logging in failed: {}", h.error_text(fallback)));
}

// Names the user and whether a password or a key was tried, without the secret itself.
ConnectFailure refusal(const SshTarget& t) {
  return failure(ConnectFailureKind::Refused, fmt::format("{} didn't accept {} for the user \"{}\".", t.host,
                                                          t.auth.is_password() ? "the password" : "the key", t.user));
}

// Calls a non-blocking libssh login step until it stops saying "again".
template <class Step>
int drive(SshHandle& h, Step step, std::optional<std::string>& gone) {
  // The step has to be the same libssh call with the same arguments each time, because libssh
  // resumes the pending request. Between calls pump waits for traffic and keeps the keepalive
  // clock. When the session dies, its reason is put in gone and SSH_AUTH_ERROR returned, so
  // callers must look at gone before the result code or the reason is lost.
  for (;;) {
    const int rc = step();
    if (rc != SSH_AUTH_AGAIN) return rc;
    gone = h.pump();
    if (gone) return SSH_AUTH_ERROR;
  }
}

// Password login, with keyboard-interactive answered by the same password
// when the server offers that instead.
std::optional<ConnectFailure> login_password(SshHandle& h, const SshTarget& t, const SecretText& password) {
  ssh_session s = h.raw();
  std::optional<std::string> gone;
  // The user name argument is null because configure has already set it on the session.
  int rc = drive(h, [&] { return ssh_userauth_password(s, nullptr, password.reveal().c_str()); }, gone);
  if (gone) return failure(ConnectFailureKind::Other, "Logging in failed: " + *gone);
  if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
  if (rc == SSH_AUTH_ERROR) return login_error(h, "the server broke off");

  // The list of methods comes with the server's refusal, so it can be asked for only after the
  // attempt above.
  const int methods = ssh_userauth_list(s, nullptr);
  // Interactive login is preferred when it is on offer, even if plain password login is too and
  // has just been refused. With password alone the refusal is final; with neither, the user is
  // told to use a key.
  if ((methods & SSH_AUTH_METHOD_INTERACTIVE) == 0) {
    if ((methods & SSH_AUTH_METHOD_PASSWORD) != 0) return refusal(t);
    return failure(ConnectFailureKind::Refused,
                   fmt::format("{} doesn't allow logging in with a password. Use a key file instead (most providers "
                               "let you add your SSH key when you create the server).",
                               t.host));
  }

  // A server may ask several times, for instance with an empty closing request after the password.
  // Answers set in one round are sent by the ssh_userauth_kbdint call that opens the next.
  for (int round = 0; round < kMaxKbdintRounds; ++round) {
    rc = drive(h, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); }, gone);
    if (gone) return failure(ConnectFailureKind::Other, "Logging in failed: " + *gone);
    if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
    if (rc == SSH_AUTH_ERROR) return login_error(h, "the server broke off");
    if (rc != SSH_AUTH_INFO) return refusal(t);
    // With no prompts both loops below are skipped, and the next round sends an empty reply, which
    // lets the server finish the exchange.
    const int n = ssh_userauth_kbdint_getnprompts(s);
    std::vector<Prompt> prompts;
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
      prompts.push_back(Prompt{text != nullptr ? text : "", echo != 0});
    }
    // All prompts are judged before one answer is set. A request for a password together with a
    // one-time code is therefore refused as a whole, and the password isn't given as the code.
    if (!password_prompts_only(prompts)) return refusal(t);
    for (int i = 0; i < n; ++i) {
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.reveal().c_str()) < 0) {
        return login_error(h, "answering the server failed");
      }
    }
  }
  return refusal(t);
}

std::optional<ConnectFailure> login_key(SshHandle& h, const SshTarget& t, const SharedKey& key) {
  if (!key) return failure(ConnectFailureKind::BadKey, "No key to log in with.");
  // libssh picks the RSA signature hash from the server's server-sig-algs
  // (SHA-512, else SHA-256, else SHA-1).
  std::optional<std::string> gone;
  const int rc = drive(h, [&] { return ssh_userauth_publickey(h.raw(), nullptr, key.get()); }, gone);
  if (gone) return failure(ConnectFailureKind::Other, "Logging in failed: " + *gone);
  if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
  if (rc == SSH_AUTH_ERROR) return login_error(h, "the server broke off");
  // This also covers partial success, where the server takes the key but wants a further login
  // step.
  return refusal(t);
}

}  // namespace

// Ownership moves along one chain: UniqueFd holds the socket, then SessionPtr the session with it,
// then SshHandle both. Each return on the way lets the current owner clean up.
Result<SshSession, ConnectFailure> connect(const SshTarget& target, std::chrono::milliseconds timeout,
                                           LinkLimits limits) {
  // Done first so that an unreadable key file or a wrong passphrase is reported without contacting
  // the server.
  auto key = load_key(target.auth);
  if (!key) return key.error();

  ServerKeyHandler handler{target.host, target.host_key, std::nullopt, std::nullopt, target.port};

  auto connected = tcp_connect(target.host, target.port, Clock::now() + timeout);
  if (!connected) return connected.error();
  UniqueFd socket(*connected);

  SessionPtr session(ssh_new());
  if (!session) return failure(ConnectFailureKind::Other, fmt::format("SSH connection to {} failed: {}", target.host, "out of memory"));
  const int fd = socket.get();
  if (!configure(session.get(), target, fd)) {
    return failure(ConnectFailureKind::Other,
                   fmt::format("SSH connection to {} failed: {}", target.host, ssh_get_error(session.get())));
  }
  socket.release();  // libssh closes it with the session

  if (auto f = handshake(session.get(), fd, target, handler, Clock::now() + timeout)) return *f;

  // The handle is made only after the host key was accepted, because login needs its pump. From
  // here its destructor ends the connection.
  SshHandle handle(session.release(), limits);
  // For a password login the loaded key is empty and isn't looked at.
  auto refused = target.auth.is_password()
                     ? login_password(handle, target, std::get<SshAuth::Password>(target.auth.method).password)
                     : login_key(handle, target, *key);
  if (refused) return *refused;
  return SshSession{handler.seen_key.value_or(""), std::move(handle)};
}

}  // namespace tovra::host::ssh
