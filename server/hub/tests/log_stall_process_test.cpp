// The real tovra-server whose standard output nobody reads once the banner
// is out (a full pipe, a stalled journal): logging must not hold serving
// up, so logins go on being answered long after the pipe has filled.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "proto/invite_link.h"
#include "server/hub/tests/harness.h"
#include "server/start/tests/process_util.h"

extern char** environ;

namespace tovra::hubtest {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kLimit{300};
#else
constexpr std::chrono::seconds kLimit{110};
#endif

// A started tovra-server writing its standard output into a pipe.
struct PipedServer {
  explicit PipedServer(const std::filesystem::path& data, const std::filesystem::path& scratch) {
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, (scratch / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string bin = testing::server_binary().string();
    std::vector<std::string> args{bin, "--data", data.string(), "--bind", "127.0.0.1:0", "run"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out[1] = -1;
  }
  ~PipedServer() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int ws = 0;
      ::waitpid(pid, &ws, 0);
    }
    if (out[0] >= 0) ::close(out[0]);
  }

  // Reads the banner, then never reads again (the pipe stays open, so the
  // server's writes block once it is full rather than fail).
  bool read_banner() {
    std::string text;
    char buf[4096];
    while (text.find("Press Ctrl+C to stop.") == std::string::npos) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, std::size_t(n));
    }
    std::smatch port_match, owner_match;
    if (!std::regex_search(text, port_match, std::regex("running on UDP 127\\.0\\.0\\.1:([0-9]+)"))) return false;
    address = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"),
                                      static_cast<std::uint16_t>(std::stoi(port_match[1].str())));
    if (!std::regex_search(text, owner_match, std::regex("makes you the owner\\):\\n    (tovra://\\S+)"))) return false;
    auto link = invite::parse(owner_match[1].str());
    if (!link) return false;
    owner_code = link->code;
    pin = quic::make_pinned_verifier(link->fingerprint, link->fp_len);
    return true;
  }

  // Bytes waiting in the pipe.
  int unread() const {
    int n = 0;
    ::ioctl(out[0], FIONREAD, &n);
    return n;
  }

  pid_t pid = -1;
  int out[2] = {-1, -1};
  asio::ip::udp::endpoint address;
  std::optional<std::string> owner_code;
  quic::PinnedVerifier pin;
};

TEST(LogStall, AServerWhoseOutputIsNeverReadKeepsAnsweringLogins) {
  testing::TempDir scratch;
  PipedServer server(scratch.path / "data", scratch.path);
  ASSERT_GT(server.pid, 0);
  ASSERT_TRUE(server.read_banner());
  asio::io_context io;
  auto local = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(local.ok());
  const crypto::IdentityKey me = crypto::new_identity();
  int answered = 0;
  run_on(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 1000; ++i) {
          auto t = co_await TestClient::connect(*local->endpoint, server.address, server.pin);
          std::optional<std::string> code;
          if (i == 0) code = server.owner_code;
          ServerFrame r = co_await t.login(me, std::move(code));
          if (!is_ready(r)) {
            ADD_FAILURE() << "login " << i << " was not answered with ready";
            co_return;
          }
          ++answered;
          t.conn.close(0, "");
          (void)co_await t.ended();
        }
      },
      kLimit);
  EXPECT_EQ(answered, 1000);
  // The logins' lines filled the pipe long before the end.
  EXPECT_GE(server.unread(), 60 * 1024);
  local->endpoint->close(0, "");
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace tovra::hubtest
