// The reachability probe against a QUIC server endpoint of this process on
// loopback, and against a UDP socket that reads and never answers.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "host/probe.h"
#include "proto/invite_link.h"
#include "quic/config.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"

namespace tovra::host::probe {
namespace {

using namespace std::chrono_literals;

quic::ServerIdentity make_identity() {
  auto id = quic::generate_identity();
  EXPECT_TRUE(id.ok());
  return std::move(id.value());
}

// Builds the link with the same formatter the program uses. The code is always "abc";
// FailuresBeforeTheNetwork counts on that when it cuts the fingerprint out of a link.
std::string link_to(const std::string& host, std::uint16_t port, const quic::Fingerprint& fp) {
  InviteLink link;
  link.host = host;
  link.port = port;
  link.code = "abc";
  link.fingerprint = fp;
  link.fp_len = 32;
  return invite::format(link);
}

// A QUIC server endpoint on 127.0.0.1 run by its own thread; records every
// connection attempt and how each connection ended.
class ProbeServer {
 public:
  explicit ProbeServer(const quic::ServerIdentity& identity) {
    auto bound = udp::bind_socket(io_.get_executor(), "127.0.0.1:0", quic::ServerConfig{identity});
    EXPECT_TRUE(bound.ok());
    endpoint_ = std::move(bound->endpoint);
    port_ = endpoint_->local_address().port();
    // Queued before the thread starts: run() returns as soon as there is no work, so a thread
    // started first could end before the loop was added.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ProbeServer() {
    // The close is posted so that it happens on the thread that runs the endpoint. It makes accept
    // fail, accept_loop returns, and once the watchers have ended too, run() is out of work and
    // the join comes back. The endpoint is destroyed only after that, when no other thread uses
    // it.
    asio::post(io_, [this] { endpoint_->close(0, ""); });
    thread_.join();
    endpoint_.reset();
  }

  std::uint16_t port() const { return port_; }
  int attempts() const { return attempts_.load(); }
  // Waits (at most 30 s) until `n` connections have ended; their closes.
  std::vector<quic::CloseInfo> closes(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closes_.size() >= n || std::chrono::steady_clock::now() > until) return closes_;
      }
      // Sleeps outside the locked block; holding the mutex here would keep watch from adding the
      // close being waited for.
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto conn = co_await endpoint_->accept();
      if (!conn) co_return;
      ++attempts_;
      // Each connection gets a coroutine of its own, so the loop can go straight back to accepting
      // the next attempt.
      asio::co_spawn(io_, watch(std::move(conn).value()), asio::detached);
    }
  }
  // The connection is taken by value and so lives in this coroutine until its close has been
  // recorded.
  asio::awaitable<void> watch(quic::Connection conn) {
    auto info = co_await conn.closed();
    if (info) {
      std::lock_guard lock(mutex_);
      closes_.push_back(*info);
    }
  }

  asio::io_context io_;
  std::unique_ptr<quic::Endpoint> endpoint_;
  std::uint16_t port_ = 0;
  std::atomic<int> attempts_{0};
  std::mutex mutex_;  // guards closes_
  std::vector<quic::CloseInfo> closes_;
  std::thread thread_;
};

// A UDP socket on 127.0.0.1 that reads every datagram and answers none;
// counts the distinct source ports (one per probe attempt).
class SilentPort {
 public:
  SilentPort() : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, read_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentPort() {
    // Closing on the socket's own thread ends the pending receive with operation_aborted.
    // read_loop then returns, run() has nothing left to do and the join succeeds.
    asio::post(io_, [this] { socket_.close(); });
    thread_.join();
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  std::size_t senders() {
    std::lock_guard lock(mutex_);
    return ports_.size();
  }

 private:
  asio::awaitable<void> read_loop() {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      // as_tuple delivers the error as a value; without it a failed receive would throw out of the
      // loop.
      auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buf), from,
                                                          asio::experimental::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !socket_.is_open()) co_return;
      std::lock_guard lock(mutex_);
      // A set, because one attempt may send several datagrams from its port and must still count
      // once.
      ports_.insert(from.port());
    }
  }
  // Declared before socket_, which is built from it in the constructor; members are initialised in
  // the order of declaration.
  asio::io_context io_;
  asio::ip::udp::socket socket_;
  std::mutex mutex_;  // guards ports_
  std::set<std::uint16_t> ports_;
  std::thread thread_;
};

std::string failure_of(const HostStatus& st) { return st.ok() ? "(success)" : st.error().full(); }

TEST(Probe, AnsweringServerSucceedsAtOnceAndSeesJustChecking) {
  const auto id = make_identity();
  ProbeServer server(id);
  const auto st = probe_link(link_to("127.0.0.1", server.port(), id.fingerprint), 3, 10s, 60s);
  EXPECT_TRUE(st.ok()) << failure_of(st);
  // The probe can return before the server's thread has recorded the close, so the test waits for
  // it here.
  const auto closes = server.closes(1);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(server.attempts(), 1);
  EXPECT_EQ(closes[0].kind, quic::CloseInfo::Kind::application);
  // The server must see an orderly close from the probe, with code 0 and a reason, and not a
  // connection that timed out.
  EXPECT_TRUE(closes[0].by_peer);
  EXPECT_EQ(closes[0].code, 0u);
  EXPECT_EQ(closes[0].reason, "just checking");
}

TEST(Probe, AnotherCommunitysCertificateFailsEveryAttempt) {
  const auto id = make_identity();
  const auto other = make_identity();
  ProbeServer server(id);
  // The server shows its own certificate while the link carries the fingerprint of another. All
  // three attempts are still made, each reaching the server, before the failure is returned.
  const auto st = probe_link(link_to("127.0.0.1", server.port(), other.fingerprint), 3, 10s, 50ms);
  EXPECT_EQ(failure_of(st), "a different server answered at 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.attempts(), 3);
}

TEST(Probe, NothingAnsweringIsTriedThreeTimesWithTwoPauses) {
  SilentPort silent;
  const auto id = make_identity();
  const auto started = std::chrono::steady_clock::now();
  const auto st = probe_link(link_to("127.0.0.1", silent.port(), id.fingerprint), 3, 300ms, 400ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(failure_of(st), "no answer from 127.0.0.1 on UDP port " + std::to_string(silent.port()));
  EXPECT_EQ(silent.senders(), 3u);
  // Three waits of 300 ms and two pauses of 400 ms make at least 1.7 s: a pause lies between
  // attempts.
  EXPECT_GE(took, 3 * 300ms + 2 * 400ms);
}

TEST(Probe, ZeroAndOneAttemptMakeOneWithoutPause) {
  // Zero is treated as one, so a probe is made in any case.
  for (std::uint32_t attempts : {0u, 1u}) {
    SilentPort silent;
    const auto id = make_identity();
    const auto started = std::chrono::steady_clock::now();
    const auto st = probe_link(link_to("127.0.0.1", silent.port(), id.fingerprint), attempts, 200ms, 60s);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(silent.senders(), 1u) << attempts;
    // The pause is set to 60 s, so ending within 30 s shows that none follows the only attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << attempts;
  }
}

TEST(Probe, FailuresBeforeTheNetwork) {
  const auto id = make_identity();
  struct Case {
    std::string link;
    std::string failure;
  };
  // Cuts the start off a link to get the bare fingerprint. This works because the formatter leaves
  // out port 7766; with another port the link would not begin with exactly this text.
  const std::string fp_text = link_to("x", 7766, id.fingerprint).substr(std::string("tovra://x/abc/").size());
  // Asks the parser for the expected sentence, so the cases check that the probe passes it on,
  // whatever its wording is.
  const auto parser_text = [](const std::string& link) {
    auto parsed = invite::parse(link);
    EXPECT_FALSE(parsed.ok()) << link;
    return parsed.ok() ? std::string() : std::string(invite::error_text(parsed.error()));
  };
  // In order: an IPv6 address, which the probe doesn't use, a text that is no link, a link with an
  // empty host, and a name under .invalid, which is reserved so that it never resolves.
  const Case cases[] = {
      {link_to("::1", 7766, id.fingerprint), "no IPv4 address for ::1"},
      {"not a link", parser_text("not a link")},
      {"tovra:///abc/" + fp_text, parser_text("tovra:///abc/" + fp_text)},
      {link_to("no-such-host.invalid", 7766, id.fingerprint), "couldn't find no-such-host.invalid"},
  };
  for (const auto& c : cases) {
    const auto st = probe_link(c.link, 1, 1s, 0ms);
    ASSERT_FALSE(st.ok()) << c.link;
    // Only text() is compared; full() is printed to help when a case fails.
    EXPECT_EQ(st.error().text(), c.failure) << c.link << " → " << st.error().full();
  }
}

TEST(Probe, PortOfTheLinkIsProbedAndNamed) {
  const auto id = make_identity();
  // Counts on nothing answering on UDP port 9000 of the machine that runs the tests.
  const auto st = probe_link(link_to("127.0.0.1", 9000, id.fingerprint), 1, 300ms, 0ms);
  EXPECT_EQ(failure_of(st), "no answer from 127.0.0.1 on UDP port 9000");
  // A link without a port names 7766.
  const auto def = probe_link(link_to("127.0.0.1", 7766, id.fingerprint), 1, 300ms, 0ms);
  // Checks only that the address and the port are named, so the test does not depend on which
  // failure port 7766 gives.
  EXPECT_NE(failure_of(def).find("127.0.0.1"), std::string::npos);
  EXPECT_NE(failure_of(def).find("7766"), std::string::npos) << failure_of(def);
}

}  // namespace
}  // namespace tovra::host::probe
