#include "host/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tovra::host::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// The answer of one name lookup. Shared with the helper thread, which may
// outlive the caller when the deadline passes first.
struct Lookup {
  std::mutex mu;  // guards the fields below; taken alone
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  int sys_errno = 0;
  addrinfo* list = nullptr;
  ~Lookup() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

ConnectFailure unreachable(std::string message) {
  return ConnectFailure{ConnectFailureKind::Unreachable, std::move(message)};
}

std::string no_answer(const std::string& host, std::uint16_t port) {
  return fmt::format("{} didn't answer on port {}. Check the address, and that the server is on.", host, port);
}

SysError sys_error(int code) { return SysError{code, std::strerror(code)}; }

}  // namespace

int ms_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

Result<int, ConnectFailure> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    const int e = errno;
    std::lock_guard lock(lookup->mu);
    lookup->rc = rc;
    lookup->sys_errno = e;
    lookup->list = list;
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  {
    std::unique_lock lock(lookup->mu);
    if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
      return unreachable(no_answer(host, port));
    }
  }
  if (lookup->rc != 0) {
    const SysError error = lookup->rc == EAI_SYSTEM ? sys_error(lookup->sys_errno)
                                                     : SysError{0, gai_strerror(lookup->rc)};
    return unreachable(connect_error_text(host, port, error));
  }

  SysError last{0, "no address"};
  for (const addrinfo* a = lookup->list; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {
      last = sys_error(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = sys_error(errno);
        continue;
      }
      for (;;) {
        pollfd p{fd.get(), POLLOUT, 0};
        const int n = ::poll(&p, 1, ms_until(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return unreachable(no_answer(host, port));
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        last = sys_error(err);
        continue;
      }
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // failure ignored
    return fd.release();
  }
  return unreachable(connect_error_text(host, port, last));
}

}  // namespace tovra::host::ssh
