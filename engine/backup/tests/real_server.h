/*
 * Starts a server process for a test and collects what a client needs to reach it. The port and
 * the owner and member codes come from the printed banner; the fingerprint is the SHA-256 of the
 * certificate in the server's data folder. A failed start leaves ready() false, so tests check it
 * first. ClientRuntime supplies the event loop and the endpoint they connect with.
 */
#pragma once
// The real tovra-server as a child process on loopback, with the links its
// banner printed, and a test runtime with a client endpoint: what the
// engine's end-to-end tests talk to.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio.hpp>

#include <regex>
#include <string>
#include <vector>

#include "proto/base64.h"
#include "proto/invite_link.h"
#include "quic/endpoint.h"
#include "quic/identity.h"
#include "quic/pin.h"
#include "quic/udp_socket.h"
#include "server/start/tests/process_util.h"

namespace tovra::enginetest {

class RealServer {
 public:
  explicit RealServer(std::string name = "Friends & Family!", std::vector<std::string> env = {}) {
    // Port 0 lets the system pick a free port, which is why the real one has to be read from the
    // banner.
    child_ = testing::start_server({"--data", data().string(), "--bind", "127.0.0.1:0", "--name", name, "run"},
                                   scratch_.path, scratch_.path, env);
    if (child_.pid < 0 || !testing::wait_for_output(child_, "Press Ctrl+C to stop.")) return;
    const std::string banner = testing::slurp(child_.out_path);
    // The matches point into banner, so it must outlive them.
    std::smatch port, owner, invite;
    if (!std::regex_search(banner, port, std::regex("running on UDP 127\\.0\\.0\\.1:([0-9]+)")) ||
        !std::regex_search(banner, owner, std::regex("makes you the owner\\):\\n    (tovra://\\S+)")) ||
        !std::regex_search(banner, invite, std::regex("Invite link for friends:\\n    (tovra://\\S+)")))
      return;
    port_ = static_cast<std::uint16_t>(std::stoi(port[1].str()));
    auto o = invite::parse(owner[1].str());
    auto i = invite::parse(invite[1].str());
    if (!o || !i) return;
    owner_code_ = o->code.value_or("");
    member_code_ = i->code.value_or("");
    const std::string cert = testing::slurp(data() / "server-cert.der");
    fingerprint_ = quic::sha256(std::span(reinterpret_cast<const std::uint8_t*>(cert.data()), cert.size()));
    // Set last, so true means every value above was filled in.
    ready_ = true;
  }
  ~RealServer() {
    // kill() with a pid of 0 or below would signal a whole group of processes.
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      (void)testing::finish(child_);
    }
  }
  // A copy would stop the same child twice.
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;

  bool ready() const { return ready_; }
  std::filesystem::path data() const { return scratch_.path / "data"; }
  std::uint16_t port() const { return port_; }
  asio::ip::udp::endpoint address() const { return {asio::ip::make_address("127.0.0.1"), port_}; }
  const quic::Fingerprint& fingerprint() const { return fingerprint_; }
  // The server key as the client keeps it: the full fingerprint's text.
  std::string key() const { return base64::encode(std::span<const std::uint8_t>(fingerprint_)); }
  quic::PinnedVerifier pin() const { return quic::make_pinned_verifier(fingerprint_, 32); }
  const std::string& owner_code() const { return owner_code_; }
  const std::string& member_code() const { return member_code_; }
  // The server's output so far.
  std::string output() const { return testing::slurp(child_.out_path); }

 private:
  testing::TempDir scratch_;
  testing::Child child_;
  bool ready_ = false;
  std::uint16_t port_ = 0;
  quic::Fingerprint fingerprint_{};
  std::string owner_code_, member_code_;
};

// A runtime on the test's thread with one client endpoint.
struct ClientRuntime {
  ClientRuntime() {
    auto c = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    EXPECT_TRUE(c.ok());
    if (c.ok()) endpoint = std::move(c->endpoint);
  }
  ~ClientRuntime() {
    if (endpoint) endpoint->close(0, "");
    // An io_context that ran out of work stays stopped until restarted; the short run then lets
    // the close be processed.
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
  }
  // Declared before endpoint so that it is destroyed after it.
  asio::io_context io;
  std::unique_ptr<quic::Endpoint> endpoint;
};

}  // namespace tovra::enginetest
