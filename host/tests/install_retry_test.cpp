// The login retries of a setup against a port where nothing listens, with
// short waits: retried until the window ends (the notice logged once), not
// retried without a window, given up at a stop request.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <thread>

#include "host/install.h"

namespace tovra::host::install {
namespace {

using namespace std::chrono_literals;

// Compared with whole log lines by count_of, so it has to match the logged text exactly, down to
// the single ellipsis character at the end.
constexpr const char* kNotice = "The server is still starting up; trying again…";

// A loopback TCP port that refuses connections (bound once, then closed).
std::uint16_t closed_port() {
  asio::io_context io;
  // Port 0 lets the system choose a free port. It is read back while the acceptor is still open;
  // the acceptor closes when the function returns.
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

ssh::SshTarget target_at(std::uint16_t port) {
  ssh::SshTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  t.user = "root";
  t.auth = ssh::SshAuth{ssh::SshAuth::Password{SecretText("pw")}};
  return t;
}

InstallOptions quick(std::optional<std::chrono::milliseconds> window) {
  InstallOptions o;
  // std::nullopt here means that the first failure is final; a value is the time during which
  // failed logins are tried again.
  o.retry_window = window;
  o.timing.connect = 2s;
  o.timing.retry_pause = 50ms;
  return o;
}

long count_of(const std::vector<std::string>& log, const std::string& line) {
  return std::count(log.begin(), log.end(), line);
}

TEST(LoginRetry, NothingListeningIsRetriedUntilTheWindowEnds) {
  Job job(nullptr);
  const auto started = std::chrono::steady_clock::now();
  auto r = connect_with_retry(target_at(closed_port()), quick(600ms), job);
  ASSERT_FALSE(r.ok());
  // With 50 ms pauses a 600 ms window has room for several attempts, yet the checks below expect
  // one notice and one step for all of them.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  EXPECT_NE(r.error().message.find("refused the connection"), std::string::npos) << r.error().message;
  EXPECT_TRUE(r.error().advice.has_value());
  const auto snap = job.snapshot();
  EXPECT_EQ(count_of(snap.log, kNotice), 1);
  ASSERT_EQ(snap.steps.size(), 1u);
  EXPECT_EQ(snap.steps[0].text, "Connecting to 127.0.0.1");
}

TEST(LoginRetry, WithoutAWindowTheFirstFailureEndsIt) {
  Job job(nullptr);
  auto r = connect_with_retry(target_at(closed_port()), quick(std::nullopt), job);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("refused the connection"), std::string::npos);
  // value_or turns missing advice into an empty text, so the check fails normally instead of
  // reading an empty optional.
  EXPECT_NE(r.error().advice.value_or("").find("TCP port"), std::string::npos);
  EXPECT_EQ(count_of(job.snapshot().log, kNotice), 0);
}

TEST(LoginRetry, StopDuringRetriesEndsWithTheConnectionsOwnError) {
  Job job(nullptr);
  // The lambda holds its own copy of the job. Copies share their state, so the stop reaches the
  // retries running on the test's thread.
  std::thread stopper([job]() mutable {
    std::this_thread::sleep_for(200ms);
    job.request_stop();
  });
  // The window is far longer than the 200 ms before the stop, so an early return can only come
  // from the stop.
  auto r = connect_with_retry(target_at(closed_port()), quick(60s), job);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would end the whole program.
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("refused the connection"), std::string::npos) << r.error().message;
  EXPECT_EQ(count_of(job.snapshot().log, kNotice), 1);
}

}  // namespace
}  // namespace tovra::host::install
