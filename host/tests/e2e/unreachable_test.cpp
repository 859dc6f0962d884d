// Connections that never reach an SSH server: each ends in an Unreachable
// sentence within the time limit.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>
#include <list>

#include "host/ssh_connect.h"
#include "proto/unique_fd.h"
#include "sshd_fixture.h"

namespace tovra::host::e2e {
namespace {

using namespace std::chrono_literals;
using ssh::ConnectFailureKind;

// A listening socket on 127.0.0.1 with a port chosen by the system.
struct Listener {
  // The zeroed address leaves sin_port at 0, which makes the kernel choose a free port;
  // getsockname then reads back which one it was. The port comes in network byte order, hence
  // ntohs.
  explicit Listener(int backlog) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

// Connects as ana with the limit `d` and returns the failure. If the connection succeeds after
// all, the test is marked failed and an Other failure is returned, since there is no error to
// read; the caller's check for Unreachable then fails too.
ssh::ConnectFailure fail_on(const std::string& host, std::uint16_t port, std::chrono::milliseconds d) {
  auto target = password_target("ana", kAnaPassword);
  target.host = host;
  target.port = port;
  auto session = ssh::connect(target, d);
  EXPECT_FALSE(session.ok());
  if (session.ok()) return {ConnectFailureKind::Other, "connected"};
  return session.error();
}

TEST(Unreachable, ClosedPort) {
  std::uint16_t port = 0;
  {
    Listener probe(1);  // closed again at once: nothing listens there now
    port = probe.port;
  }
  const auto f = fail_on("127.0.0.1", port, 5s);
  EXPECT_EQ(f.kind, ConnectFailureKind::Unreachable);
  EXPECT_EQ(f.message, fmt::format("127.0.0.1 refused the connection on port {}: SSH isn't running there, or it "
                                   "uses another port.",
                                   port));
}

TEST(Unreachable, SilentListener) {
  Listener silent(8);  // the kernel completes the connection; nobody speaks
  // Nothing ever accepts or answers here, so only the 1 s limit can end the attempt.
  const auto f = fail_on("127.0.0.1", silent.port, 1s);
  EXPECT_EQ(f.kind, ConnectFailureKind::Unreachable);
  EXPECT_EQ(f.message, "127.0.0.1 accepted the connection but didn't speak SSH.");
}

TEST(Unreachable, InstantClose) {
  Listener l(8);
  // accept blocks until fail_on connects from the main thread, so it needs a thread of its own.
  // The socket is closed without a byte sent.
  std::thread closer([&] {
    const int c = ::accept(l.fd.get(), nullptr, nullptr);
    if (c >= 0) ::close(c);
  });
  // The limit is generous so that the close, not the timeout, decides the message.
  const auto f = fail_on("127.0.0.1", l.port, 10s);
  // Joined before `l` goes out of scope, as the thread uses its descriptor.
  closer.join();
  EXPECT_EQ(f.kind, ConnectFailureKind::Unreachable);
  EXPECT_EQ(f.message, "127.0.0.1 closed the connection (it may still be starting up).");
}

TEST(Unreachable, FullBacklog) {
  Listener l(0);
  // Fill the accept queue; later connection attempts get no answer.
  std::list<UniqueFd> fillers;  // a list: UniqueFd doesn't move
  // Even a backlog of 0 lets the kernel queue a connection, so one filler might not be enough. The
  // sockets are non-blocking because connect would otherwise hang on the first one that gets no
  // answer; its result is ignored, as "in progress" is normal here.
  for (int i = 0; i < 4; ++i) {
    fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(l.port);
    ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Unlike with SilentListener, the TCP connection itself is never completed, hence the different
  // message.
  const auto f = fail_on("127.0.0.1", l.port, 1s);
  EXPECT_EQ(f.kind, ConnectFailureKind::Unreachable);
  EXPECT_EQ(f.message,
            fmt::format("127.0.0.1 didn't answer on port {}. Check the address, and that the server is on.", l.port));
}

TEST(Unreachable, NameThatDoesNotResolve) {
  // The top-level domain .invalid is reserved and never resolves, so the outcome doesn't depend on
  // a real host.
  const auto f = fail_on("x.invalid", 22, 5s);
  EXPECT_EQ(f.kind, ConnectFailureKind::Unreachable);
  EXPECT_EQ(f.message, "Couldn't find x.invalid. Check the address.");
}

}  // namespace
}  // namespace tovra::host::e2e
