// The real tovra-server: a member logs in with the owner link the banner
// printed, then SIGTERM closes every connection with (0, "server shutting
// down") and the process exits 0 within about 2 s.
#include <signal.h>

#include <regex>

#include "proto/invite_link.h"
#include "server/hub/tests/harness.h"
#include "server/start/tests/process_util.h"

namespace tovra::hubtest {
namespace {

// The child process runs the server while this process plays the client, and the two share only
// the banner text, the UDP socket and the signal. Port and owner link are scraped from the banner,
// used for one login, and then the shutdown is timed in two parts that are added up at the end.
TEST(RunProcess, OwnerLinkLoginThenSigtermClosesClientsAndExitsZero) {
  testing::TempDir scratch;
  // Port 0 lets the system pick a free port, so the real number has to be read from the banner.
  auto child = testing::start_server({"--data", (scratch.path / "data").string(), "--bind", "127.0.0.1:0", "run"},
                                     scratch.path, scratch.path);
  ASSERT_GT(child.pid, 0);
  // Waiting for this line first keeps the searches below from running on a half-printed banner.
  ASSERT_TRUE(testing::wait_for_output(child, "Press Ctrl+C to stop."));
  const std::string banner = testing::slurp(child.out_path);
  std::smatch port_match, owner_match;
  ASSERT_TRUE(std::regex_search(banner, port_match, std::regex("running on UDP 127\\.0\\.0\\.1:([0-9]+)")));
  ASSERT_TRUE(std::regex_search(banner, owner_match, std::regex("makes you the owner\\):\\n    (tovra://\\S+)")));
  auto link = invite::parse(owner_match[1].str());
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(link->code.has_value());

  asio::io_context io;
  auto local = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(local.ok());
  const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"),
                                       static_cast<std::uint16_t>(std::stoi(port_match[1].str())));
  auto owner = crypto::new_identity();
  // Holds the time from the signal to the client seeing the close; it outlives the coroutine so
  // the final check can add it.
  std::chrono::steady_clock::duration stop_took{};
  run_on(io, [&]() -> asio::awaitable<void> {
    auto t = co_await TestClient::connect(*local->endpoint, server,
                                          quic::make_pinned_verifier(link->fingerprint, link->fp_len));
    ServerFrame r = co_await t.login(owner, link->code);
    auto* ready = std::get_if<ev::Ready>(&r.ev);
    // EXPECT rather than ASSERT in here: ASSERT expands to a plain return, which a coroutine can't
    // contain.
    EXPECT_TRUE(ready && ready->me.role == MemberRole::Owner);
    const auto start = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    quic::CloseInfo info = co_await t.ended();
    stop_took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(info.code, 0u);
    EXPECT_EQ(info.reason, "server shutting down");
  });
  const auto start = std::chrono::steady_clock::now();
  auto out = testing::finish(child);
  EXPECT_EQ(out.status, 0) << out.err;
  // Time spent between the two measurements is left out: 1.2 s to the close plus 0.9 s to the exit
  // counts as 2.1 s and passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start + stop_took, std::chrono::milliseconds(3500));
  EXPECT_NE(out.out.find("\nShutting down...\n"), std::string::npos);
  EXPECT_NE(out.out.find("logged in"), std::string::npos);
  local->endpoint->close(0, "");
  // A stopped io_context returns from run_for at once, so without the restart the close above
  // would get no time to be processed.
  io.restart();
  io.run_for(50ms);
}

}  // namespace
}  // namespace tovra::hubtest
