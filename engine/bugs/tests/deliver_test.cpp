// Sending bug reports: to the real tovra-server with collection on and off
// and past its hourly limit, with a wrong pin, and to scripted peers that
// greet oddly, never answer or answer with something else.
#include <gtest/gtest.h>

#include "engine/backup/tests/real_server.h"
#include "engine/bugs/deliver.h"
#include "engine/bugs/report.h"
#include "quic/stream_framing.h"
#include "server/codec/control_frames.h"
#include "server/hub/tests/harness.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::bugs {
namespace {

using namespace std::chrono_literals;

// The number goes into the title alone, so stored rows can be told apart while the other fields
// stay comparable to fixed strings.
BugReport sample_report(int n = 1) {
  BugReport r;
  r.title = "Crash " + std::to_string(n);
  r.body = "It broke when I clicked.";
  r.app_version = "0.6.4";
  r.os = "linux (x86_64)";
  r.log = "a log line\n";
  return r;
}

BugTarget target_of(const enginetest::RealServer& s) { return BugTarget{"127.0.0.1", s.port(), s.fingerprint()}; }

// Sends each report in turn on a fresh connection; returns the outcomes.
std::vector<Status> send_all(asio::io_context& io, std::optional<BugTarget> target, std::vector<BugReport> reports,
                             DeliverTimeouts timeouts = {}) {
  std::vector<Status> out;
  net::ClientEndpoints endpoints(io.get_executor());
  hubtest::run_on(io, [&]() -> asio::awaitable<void> {
    // Reports go strictly one after another, so the position of an outcome is the position of its
    // report. The limit test relies on this to know which one was refused.
    for (auto& r : reports) {
      Status st = co_await deliver_report(endpoints, target, r, timeouts);
      out.push_back(st);
    }
  }, 60s);
  // Let the closed connections and the endpoints finish on the runtime, so
  // nothing of theirs is left waiting when it goes.
  endpoints.~ClientEndpoints();
  // The destructor was just called by hand to close the endpoints early. A new object must stand
  // in the same storage, because the end of the scope destroys `endpoints` once more.
  new (&endpoints) net::ClientEndpoints(io.get_executor());
  // An io_context that has stopped or run out of work returns from run_for at once until it is
  // restarted, and the closing work would stay undone.
  io.restart();
  io.run_for(200ms);
  return out;
}

// The owner switches collection on over a logged-in connection.
void collect_reports(enginetest::RealServer& server, enginetest::ClientRuntime& rt) {
  hubtest::run_on(rt.io, [&]() -> asio::awaitable<void> {
    auto owner = co_await hubtest::TestClient::connect(*rt.endpoint, server.address(), server.pin());
    const auto id = crypto::new_identity();
    // The identity is freshly made, so it is the server's owner code given at login that has to
    // carry the right to change the setting.
    ServerFrame ready = co_await owner.login(id, server.owner_code(), "Owner");
    EXPECT_TRUE(hubtest::is_ready(ready));
    Request on = req::SetBugReports{true};
    auto replies = co_await hubtest::call(owner, 2, on);
    EXPECT_TRUE(!replies.empty() && std::holds_alternative<ev::Ok>(replies.back().ev));
    owner.conn.close(0, "");
  });
}

// The six reports share one server and one batch, so they fall within the same hour unless the run
// is extremely slow. Five must pass and the last must meet the limit.
TEST(DeliverReport, RealServerStoresTheReportThenRefusesTheSixthInAnHour) {
  enginetest::RealServer server;
  ASSERT_TRUE(server.ready()) << server.output();
  enginetest::ClientRuntime rt;
  collect_reports(server, rt);

  std::vector<BugReport> reports;
  for (int i = 1; i <= 6; ++i) reports.push_back(sample_report(i));
  auto outcomes = send_all(rt.io, target_of(server), reports);
  ASSERT_EQ(outcomes.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(outcomes[i].ok()) << i << ": " << (outcomes[i].ok() ? "" : outcomes[i].message());
    EXPECT_EQ(notice_text(outcomes[i]), "Thanks! Your bug report was sent.");
  }
  ASSERT_FALSE(outcomes[5].ok());
  // The part after the colon is the server's own refusal; notice_text puts the fixed opening
  // before it.
  EXPECT_EQ(notice_text(outcomes[5]),
            "Couldn't send the bug report: Lots of reports just now. Please try again in a while.");

  testing::SqlPeek peek(server.data() / "tovra.db");
  auto rows = peek.rows("SELECT title, body, app_version, os, log FROM bug_reports ORDER BY id");
  // Reading the database directly shows that the refused sixth report left no row, which the
  // outcomes alone could not prove.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Crash 1", "It broke when I clicked.", "0.6.4", "linux (x86_64)",
                                               "a log line\n"}));
}

TEST(DeliverReport, RealServerNotCollectingAndAWrongPin) {
  enginetest::RealServer server;
  ASSERT_TRUE(server.ready()) << server.output();
  enginetest::ClientRuntime rt;
  BugTarget wrong = target_of(server);
  // Flipping one bit of the last byte keeps host and port right, so the pin is the sole reason to
  // fail, and a comparison that skipped the final byte would be caught.
  wrong.fingerprint[31] ^= 1;
  // No call to collect_reports comes before this, so the server still has its starting setting.
  // The connection itself works and the refusal comes from the server.
  auto outcomes = send_all(rt.io, target_of(server), {sample_report()});
  auto pinned = send_all(rt.io, wrong, {sample_report()});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_FALSE(outcomes[0].ok());
  EXPECT_EQ(outcomes[0].message(), "This server doesn't collect bug reports.");
  ASSERT_EQ(pinned.size(), 1u);
  ASSERT_FALSE(pinned[0].ok());
  // rfind with start position 0 can match nowhere but at the front, so this checks the prefix. The
  // text after it is checked just for the words about the mismatch.
  EXPECT_EQ(pinned[0].message().rfind("couldn't reach the bug report server: ", 0), 0u) << pinned[0].message();
  EXPECT_NE(pinned[0].message().find("doesn't match"), std::string::npos) << pinned[0].message();
}

TEST(DeliverReport, NoTargetAndNoServer) {
  asio::io_context io;
  auto none = send_all(io, std::nullopt, {sample_report()});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(notice_text(none[0]), "Couldn't send the bug report: This copy of Tovra has nowhere to send bug reports.");

  // A port nobody answers on: the connect time runs out.
  asio::ip::udp::socket quiet(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // `quiet` holds a port the system picked and never reads from it, so packets vanish without a
  // reply. Shortening the connect time alone keeps the test quick and shows which limit ended the
  // attempt.
  DeliverTimeouts t;
  t.connect = 500ms;
  auto late = send_all(io, BugTarget{"127.0.0.1", quiet.local_endpoint().port(), {}}, {sample_report()}, t);
  ASSERT_EQ(late.size(), 1u);
  ASSERT_FALSE(late[0].ok());
  EXPECT_EQ(late[0].message(), "the bug report server didn't answer");
}

// A peer that speaks first as the test says, then answers the report with
// `answer` (or not at all).
class ScriptedBugServer {
 public:
  // Binding to port 0 lets the system choose a free port, which target() reads back. The spawned
  // serve() first runs when `io` does and works on this object's members, so the object has to
  // outlive it; close() ends it in time.
  ScriptedBugServer(asio::io_context& io, std::optional<Event> greeting, std::optional<ServerFrame> answer)
      : greeting_(std::move(greeting)), answer_(std::move(answer)) {
    auto s = udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{hubtest::test_identity()});
    EXPECT_TRUE(s.ok());
    endpoint_ = std::shared_ptr<quic::Endpoint>(std::move(s->endpoint));
    asio::co_spawn(io, serve(), asio::detached);
  }
  ~ScriptedBugServer() { endpoint_->close(0, ""); }
  // Closes the endpoint and lets the runtime finish what waited on it.
  void close(asio::io_context& io) {
    endpoint_->close(0, "");
    io.restart();
    io.run_for(200ms);
  }
  BugTarget target() const {
    return BugTarget{"127.0.0.1", endpoint_->local_address().port(), hubtest::test_identity().fingerprint};
  }
  // Rises once a whole report frame has been read, which tells a client that gave up at the
  // greeting (0) from one that sent its report (1).
  int reports_read = 0;

 private:
  // Plays one connection in the client's order: four preamble bytes, the greeting, the report, the
  // answer. Any failed step ends the coroutine quietly, since a client that rejects the greeting
  // is expected to leave before the report.
  asio::awaitable<void> serve() {
    auto conn = co_await endpoint_->accept();
    if (!conn) co_return;
    auto stream = co_await conn->accept_bidi();
    if (!stream) co_return;
    std::array<std::uint8_t, 4> preamble{};
    Status got = co_await stream->read_exact(preamble);
    if (!got) co_return;
    // Without a greeting the peer goes on to wait for a report, so the connection stays open and
    // the client has to run into its own greeting limit.
    if (greeting_) {
      auto frame = framing::encode_server_frame(0, *greeting_);
      Status sent = co_await quic::write_all(*stream, frame.bytes());
      if (!sent) co_return;
    }
    auto report = co_await quic::read_frame(*stream);
    if (!report || !*report) co_return;
    ++reports_read;
    // With no answer set, the coroutine still holds the connection until it closes. Returning here
    // instead could drop it, and the client would see a lost connection rather than silence.
    if (answer_) {
      auto frame = framing::encode_server_frame(answer_->re, answer_->ev);
      Status sent = co_await quic::write_all(*stream, frame.bytes());
      if (!sent) co_return;
    }
    (void)co_await conn->closed();
  }

  std::optional<Event> greeting_;
  std::optional<ServerFrame> answer_;
  std::shared_ptr<quic::Endpoint> endpoint_;
};

TEST(DeliverReport, ScriptedPeersTable) {
  ev::Hello hello;
  hello.proto = 1;
  hello.server_name = "bugs";
  hello.nonce = Bytes(32, 1);
  // Differs from `hello` in the protocol number alone, so nothing else can explain the rejection.
  ev::Hello newer = hello;
  newer.proto = 2;
  struct Case {
    std::string what;
    std::optional<Event> greeting;
    std::optional<ServerFrame> answer;
    std::string expected;  // empty: success
    int reports_read;
  };
  // The last column is the expected reports_read. The row with id 99 expects success, so an Ok
  // counts whatever request it names, while a Pong is refused both as greeting and as answer.
  const std::vector<Case> cases{
      {"greets with proto 2", newer, std::nullopt, "the bug report server needs updating", 0},
      {"mute", std::nullopt, std::nullopt, "the bug report server didn't answer", 0},
      {"greets with something else", Event{ev::Pong{}}, std::nullopt, "unexpected greeting", 0},
      {"never answers the report", hello, std::nullopt, "the bug report server didn't answer", 1},
      {"ok for another id", hello, ServerFrame{99, ev::Ok{}}, "", 1},
      {"other answer", hello, ServerFrame{1, ev::Pong{}}, "unexpected reply", 1},
      {"refusal", hello, ServerFrame{1, ev::Error{ErrorCode::RateLimited, "Slow down."}}, "Slow down.", 1},
  };
  // Only a peer that says nothing waits out the limits; the others get
  // generous ones (a wait ends as soon as its frame comes).
  DeliverTimeouts quick, patient;
  quick.greeting = 400ms;
  quick.answer = 400ms;
  patient.greeting = 15s;
  patient.answer = 15s;
  for (const auto& c : cases) {
    // A fresh runtime for each row keeps unfinished work of one peer from running during the next.
    // It is declared before the peer, so it is destroyed after it.
    asio::io_context io;
    ScriptedBugServer peer(io, c.greeting, c.answer);
    // Picks out the mute peer, which ends at the greeting limit, and the one that never answers,
    // which ends at the answer limit. A new silent row needs this same expected text or it waits
    // 15 s.
    const bool silent = c.expected == "the bug report server didn't answer";
    auto out = send_all(io, peer.target(), {sample_report()}, silent ? quick : patient);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].ok() ? "" : out[0].message(), c.expected) << c.what;
    EXPECT_EQ(peer.reports_read, c.reports_read) << c.what;
    // Must come after the checks and before the peer goes out of scope, so that serve() can finish
    // while its members still exist.
    peer.close(io);
  }
}

}  // namespace
}  // namespace tovra::bugs
