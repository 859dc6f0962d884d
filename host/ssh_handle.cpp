/*
 * Owns one libssh session and the event object that waits on it, and makes each wait double as a
 * check that the server is still there. Callers repeat a non-blocking libssh step and call pump in
 * between; pump lets traffic in, runs channel callbacks and sends keepalives when they are due.
 * Its timing state restarts whenever something arrives. Once the server is judged silent, that
 * verdict is kept and later waits return it.
 */
#include "host/ssh_session.h"

#include <libssh/server.h>  // ssh_send_keepalive

#include <fmt/format.h>

#include <algorithm>

namespace tovra::host::ssh {

using Clock = std::chrono::steady_clock;

// The custom deleter frees the key through libssh when its last holder lets go.
SharedKey share_key(ssh_key raw) { return SharedKey(raw, [](ssh_key k) { ssh_key_free(k); }); }

SshHandle::SshHandle(ssh_session session, LinkLimits limits) : session_(session), limits_(limits) {
  event_ = ssh_event_new();
  if (event_ != nullptr && ssh_event_add_session(event_, session_) != SSH_OK) {
    ssh_event_free(event_);
    // A failed setup isn't thrown: the empty event makes the first pump report the connection as
    // closed.
    event_ = nullptr;
  }
  last_heard_ = Clock::now();
  next_keepalive_ = last_heard_ + limits_.keepalive_interval;
}

SshHandle::SshHandle(SshHandle&& other) noexcept
    : session_(other.session_),
      event_(other.event_),
      limits_(other.limits_),
      last_heard_(other.last_heard_),
      next_keepalive_(other.next_keepalive_),
      unanswered_(other.unanswered_),
      gone_(std::move(other.gone_)) {
  // Both pointers are cleared so that the source's destructor finds nothing to close.
  other.session_ = nullptr;
  other.event_ = nullptr;
}

SshHandle& SshHandle::operator=(SshHandle&& other) noexcept {
  if (this != &other) {
    close();
    session_ = other.session_;
    event_ = other.event_;
    limits_ = other.limits_;
    last_heard_ = other.last_heard_;
    next_keepalive_ = other.next_keepalive_;
    unanswered_ = other.unanswered_;
    gone_ = std::move(other.gone_);
    other.session_ = nullptr;
    other.event_ = nullptr;
  }
  return *this;
}

SshHandle::~SshHandle() { close(); }

void SshHandle::close() {
  if (event_ != nullptr) {
    // The session must leave the event before either is freed, since the event refers to it.
    if (session_ != nullptr) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  if (session_ != nullptr) {
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
}

std::string SshHandle::error_text(const char* fallback) const {
  const char* e = session_ != nullptr ? ssh_get_error(session_) : nullptr;
  if (e == nullptr || *e == '\0') return fallback;
  return e;
}

std::optional<std::string> SshHandle::pump() { return pump(limits_.keepalive_interval); }

std::optional<std::string> SshHandle::pump(std::chrono::milliseconds max_wait) {
  if (gone_) return gone_;
  if (session_ == nullptr || event_ == nullptr) return std::string("the SSH connection is closed");
  if (ssh_is_connected(session_) == 0) return error_text("the SSH connection is closed");

  auto now = Clock::now();
  // An overdue keepalive gives a negative span, which becomes 0: poll once without waiting.
  const auto wait = std::clamp<Clock::duration>(next_keepalive_ - now, Clock::duration::zero(), max_wait);
  // Rounded up, because a rest of 0.4 ms cut to 0 would make callers spin until it had passed.
  const int wait_ms =
      static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  const int rc = ssh_event_dopoll(event_, wait_ms);
  now = Clock::now();
  if (rc == SSH_ERROR) {
    if (ssh_is_connected(session_) == 0) return error_text("the SSH connection is closed");
    return error_text("waiting for the server failed");
  }
  if (rc == SSH_OK) {
    // Any traffic counts as a sign of life, not just the reply to a keepalive.
    last_heard_ = now;
    next_keepalive_ = now + limits_.keepalive_interval;
    unanswered_ = 0;
    if (ssh_is_connected(session_) == 0) return error_text("the SSH connection is closed");
    return std::nullopt;
  }
  // Nothing came within the wait.
  if (now - last_heard_ >= limits_.inactivity) {
    gone_ = fmt::format("the server sent nothing for {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(limits_.inactivity).count());
  } else if (now >= next_keepalive_) {
    // For example, with an interval of 15 s and a limit of 3, requests go out after 15, 30 and 45
    // s of silence, and at 60 s the server is given up, unless the inactivity limit ends it
    // sooner.
    if (unanswered_ >= limits_.keepalive_limit) {
      gone_ = "the server stopped answering keepalive requests";
    } else {
      ssh_send_keepalive(session_);
      ++unanswered_;
      next_keepalive_ = now + limits_.keepalive_interval;
    }
  }
  // A dropped connection is only marked: ssh_disconnect would free the
  // channels a caller still holds. It is closed when the handle ends; until
  // then every wait reports it gone at once.
  if (gone_) return gone_;
  return std::nullopt;
}

}  // namespace tovra::host::ssh
