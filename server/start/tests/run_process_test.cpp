// `tovra-server run` seen from outside: banner, signals, failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio.hpp>

#include <filesystem>
#include <regex>

#include "process_util.h"
#include "proto/invite_link.h"
#include "sql_peek.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

// Ends the banner, so once it shows up in the output everything above it has been written too.
constexpr const char* kReady = "  Press Ctrl+C to stop.\n";

class Run : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string data = (tmp.path / "community").string();

  // Starts the program, waits for the ready line, sends the signal and collects the output after
  // the exit. A program that didn't handle the signal would be killed by it, and finish would
  // report 128 plus the signal number, such as 143 for SIGTERM, rather than 0.
  Outcome run_until_ready(std::vector<std::string> args, int signal_number = SIGTERM,
                          const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"--data", data});
    Child child = start_server(args, tmp.path, tmp.path, env);
    EXPECT_GT(child.pid, 0);
    const bool ready = wait_for_output(child, kReady);
    EXPECT_TRUE(ready) << slurp(child.err_path);
    if (ready) ::kill(child.pid, signal_number);
    return finish(child);
  }
};

// Cuts off the log lines printed before the banner. What is returned runs to the end of the
// output, so it includes the shutdown line; without a banner it is empty.
std::string banner_of(const std::string& out) {
  auto start = out.find("\n  Tovra server ");
  return start == std::string::npos ? "" : out.substr(start);
}

TEST_F(Run, BannerThenCleanShutdownOnEitherSignal) {
  // Both rounds use the same data folder, so the second one starts a community that already
  // exists. Its owner link must still be shown, as nobody has used it.
  for (int sig : {SIGTERM, SIGINT}) {
    // The two spaces in the name come out as one in the banner. Port 0 lets the system choose a
    // free port.
    Outcome o = run_until_ready({"--bind", "127.0.0.1:0", "--name", "Test  Name", "run"}, sig);
    EXPECT_EQ(o.status, 0) << o.err;
    std::smatch m;
    const std::string banner = banner_of(o.out);
    // Group 1 is the port in the heading, 2 the owner link, 3 the friends' link and 4 the port to
    // forward. regex_match has to consume the whole text, so a log line within or after the banner
    // fails the test.
    const std::regex layout(
        "\n  Tovra server \"Test Name\" is running on UDP 127\\.0\\.0\\.1:([0-9]+)\n"
        "  Data folder: " + data + "\n"
        "\n"
        "  YOUR OWNER LINK \\(use it yourself first; it works once and makes you the owner\\):\n"
        "    (tovra://127\\.0\\.0\\.1:[0-9]+/owner-[a-z2-9]{16}/[A-Za-z0-9_-]{12})\n"
        "\n"
        "  Invite link for friends:\n"
        "    (tovra://127\\.0\\.0\\.1:[0-9]+/[a-z2-9]{10}/[A-Za-z0-9_-]{12})\n"
        "\n"
        "  These links use your local network address. For friends outside your home,\n"
        "  forward UDP port ([0-9]+) on your router and restart with --public-host <your public IP or domain>.\n"
        "\n"
        "  Press Ctrl\\+C to stop.\n"
        "Shutting down...\n");
    ASSERT_TRUE(std::regex_match(banner, m, layout)) << o.out;
    const std::string port = m[1];
    EXPECT_NE(port, "0");  // the port the system chose
    EXPECT_EQ(m[4], port);
    EXPECT_NE(m[2].str().find(":" + port + "/"), std::string::npos);
    EXPECT_NE(m[3].str().find(":" + port + "/"), std::string::npos);
  }
}

TEST_F(Run, RememberedPublicHostAndNoOwnerInvite) {
  // The links job stores the host without its outer spaces. The run below passes no --public-host,
  // so the host in its banner can only come from the data folder.
  ASSERT_EQ(run_server({"--data", data, "--public-host", " chat.example.org ", "links"}, tmp.path, tmp.path).status,
            0);
  {
    SqlPeek db(fs::path(data) / "tovra.db");
    // Spends the owner invite without adding an owner. The banner then has no owner section, even
    // though nobody owns the community.
    db.exec("UPDATE invites SET uses = 1 WHERE grants_role = 2");
  }
  Outcome o = run_until_ready({"--bind", "127.0.0.1:0"});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string banner = banner_of(o.out);
  EXPECT_EQ(banner.find("OWNER LINK"), std::string::npos) << banner;
  EXPECT_EQ(banner.find("local network address"), std::string::npos) << banner;
  EXPECT_NE(banner.find("\n    tovra://chat.example.org:"), std::string::npos) << banner;
}

TEST_F(Run, PortInUseEndsWithStatusOne) {
  asio::io_context io;
  // Holds a port chosen by the system until the test ends, so the server's bind must fail. No
  // signal is sent here: run_server returns only because the program ends by itself.
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string addr = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());
  Outcome o = run_server({"--data", data, "--bind", addr}, tmp.path, tmp.path);
  EXPECT_EQ(o.status, 1);
  const std::string prefix = "\nError: binding UDP " + addr + " (is another server already using this port?): ";
  EXPECT_EQ(o.err.rfind(prefix, 0), 0u) << o.err;
  // More than a newline must follow the prefix, so the system's reason can't be empty.
  EXPECT_GT(o.err.size(), prefix.size() + 1);
  EXPECT_EQ(o.err.find('\n', prefix.size()), o.err.size() - 1) << o.err;  // one line
  EXPECT_EQ(o.out.find("Press Ctrl+C"), std::string::npos);
}

TEST_F(Run, LogLinesWithoutColourAndAFilterThatDoesNotParse) {
  // A level that can't be parsed must neither stop the server nor silence its info lines. Standard
  // output is a file here, so no colour codes may appear.
  Outcome o = run_until_ready({"--bind", "127.0.0.1:0"}, SIGTERM, {"SPDLOG_LEVEL=no such filter"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("tovra_server: created a new community: My Tovra Server\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("\x1b["), std::string::npos);
  // This run finds the community already made, so the search is for the logger's name and not for
  // the creation message.
  Outcome quiet = run_until_ready({"--bind", "127.0.0.1:0"}, SIGTERM, {"SPDLOG_LEVEL=error"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out.find("tovra_server:"), std::string::npos) << quiet.out;
}

}  // namespace
}  // namespace tovra::testing
