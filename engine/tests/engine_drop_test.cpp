// Dropping an engine while its sessions are in the middle of a connection
// attempt: everything the engine made goes with it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "engine_fixture.h"
#include "proto/base64.h"

namespace tovra::enginetest {
namespace {

// A UDP port on loopback where nothing answers: the client's first packet
// arrives and the handshake waits.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // True once a datagram came, within `limit`.
  bool wait_datagram(std::chrono::milliseconds limit = 30s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    std::array<char, 2048> buf;
    return ::recv(fd_, buf.data(), buf.size(), 0) > 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The engine, its shared record and with it its client endpoints are gone
// once the engine is dropped while its session waits for a handshake.
void drop_mid_attempt() {
  SilentServer silent;
  TempDir tmp;
  Config config;
  const std::array<std::uint8_t, 32> fingerprint{7, 7, 7};
  config.servers.push_back(ServerEntry{base64::encode(fingerprint), "127.0.0.1", silent.port(), std::nullopt, "Quiet"});
  ASSERT_TRUE(Config::save(tmp.path(), config));
  auto options = test_options(tmp.path());
  options.session_timing.connect = 60s;  // the attempt is still waiting when the engine goes
  std::weak_ptr<EngineShared> shared;
  {
    Engine e = start_engine(std::move(options));
    shared = e.record();
    ASSERT_TRUE(silent.wait_datagram());
  }
  EXPECT_TRUE(shared.expired());
}

TEST(EngineDrop, MidAttemptLeavesNothingBehind) {
  // Several at once, so that the drops meet the network threads at
  // different points of the attempt.
  std::vector<std::thread> drops;
  for (int i = 0; i < 4; ++i) drops.emplace_back(drop_mid_attempt);
  for (auto& t : drops) t.join();
}

TEST(EngineDrop, AShutdownEndsASessionInTheMiddleOfItsAttempt) {
  // The window closing while a server doesn't answer: the session must not
  // sit out the handshake limit (the drop gives up on it after 2 s, and the
  // window's close waited that long).
  SilentServer silent;
  TempDir tmp;
  Config config;
  const std::array<std::uint8_t, 32> fingerprint{7, 7, 7};
  config.servers.push_back(ServerEntry{base64::encode(fingerprint), "127.0.0.1", silent.port(), std::nullopt, "Quiet"});
  ASSERT_TRUE(Config::save(tmp.path(), config));
  auto options = test_options(tmp.path());
  options.session_timing.connect = 300s;
  Engine e = start_engine(std::move(options));
  ASSERT_TRUE(silent.wait_datagram());
  e.shutdown();
  EXPECT_TRUE(e.record()->wait_sessions_ended(60s)) << "the attempt held the session";
}

}  // namespace
}  // namespace tovra::enginetest
