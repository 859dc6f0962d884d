// One session attempt and the client's frame reader against a scripted
// server on loopback.
#include <gtest/gtest.h>

#include "engine/frames.h"
#include "engine/login.h"
#include "proto/crypto/identity.h"
#include "run_on.h"
#include "scripted_server.h"

namespace tovra::enginetest {
namespace {

using namespace std::chrono_literals;

// The client side of one test: an io_context that runs only while a test or the destructor drives
// it, and what a login attempt needs. The endpoints take their executor from io, so io is declared
// first.
struct Client {
  asio::io_context io;
  // Held in an optional so that the destructor can destroy the endpoints while io can still run
  // their closing work. The reference below is only a shorter way to reach them and is dead after
  // the reset.
  std::optional<net::ClientEndpoints> owned_endpoints{std::in_place, io.get_executor()};
  net::ClientEndpoints& endpoints = *owned_endpoints;
  crypto::IdentityKey identity = crypto::new_identity();
  SessionTiming timing;

  // Generous: each wait ends as soon as its frame comes, and a scripted
  // server on a busy machine can be slow to send it.
  Client() {
    timing.hello = 15s;
    timing.ready = 15s;
    timing.connect = 5s;
  }
  // The endpoints go first and their closes run, so nothing of the
  // transport outlives the test.
  ~Client() {
    // A first short run lets work still pending from the test, such as the close of a connection,
    // go out before the endpoints are destroyed.
    io.run_for(50ms);
    owned_endpoints.reset();
    // An io_context that ran out of work stays stopped, and run_for would then return at once.
    // Without the restart the closing work queued by the reset might never run.
    io.restart();
    io.run_for(100ms);
  }

  // Runs one login_attempt to its end and hands back its result. The calling thread drives io
  // meanwhile, so the attempt is over when this returns.
  Result<server::LoggedIn, server::AttemptError> attempt(const ScriptedServer& s,
                                                         std::optional<std::string> invite = std::nullopt) {
    // The coroutine cannot return its result through run_on, so it fills this optional. It must be
    // set before the dereference at the end, which holds once the coroutine has finished.
    std::optional<Result<server::LoggedIn, server::AttemptError>> out;
    run_on(io, [&]() -> asio::awaitable<void> {
      // Awaited operations are named locals: g++ 12 destroys some
      // temporaries made inside a co_await expression twice.
      server::LoginInput in{"127.0.0.1", s.port(), s.fingerprint(), "Ann", std::move(invite)};
      auto op = server::login_attempt(endpoints, identity, std::move(in), timing);
      auto r = co_await std::move(op);
      // A successful attempt leaves an open connection. It is closed here, and the result still
      // carries the ready event for the test to look at.
      if (r) r->connection.close(0, "");
      out.emplace(std::move(r));
    });
    return std::move(*out);
  }
};

TEST(LoginAttempt, ReadyCarriesTheSignedLogin) {
  std::optional<req::Login> seen;
  std::array<std::uint8_t, 32> exporter{};
  ScriptedServer server([&](ScriptedConn& c) -> asio::awaitable<void> {
    // The script stores what it saw in locals of the test, which are declared before the server so
    // that they outlive it.
    seen = co_await c.greet();
    auto e = co_await c.conn.export_keying_material(std::string(protocol::TLS_EXPORTER_LABEL));
    if (e) exporter = *e;
    {
      const Event ev_ = ScriptedConn::ready_event("Club");
      co_await c.send(1, ev_);
    }
  });
  Client client;
  auto r = client.attempt(server, "code-1");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->ready.server.name, "Club");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->proto, 1u);
  EXPECT_EQ(seen->name, "Ann");
  EXPECT_EQ(seen->invite, "code-1");
  EXPECT_EQ(seen->client, "Tovra 0.6.4");
  EXPECT_EQ(seen->user_id, client.identity.user_id());
  // The signed message is rebuilt from the server's own view: 32 bytes of value 7, the keying
  // material exported on the server's end of the connection, and the user id. The signature
  // verifies only if the client exported the same bytes from its end, which ties the proof to this
  // TLS session.
  auto msg = crypto::login_proof_message(Bytes(32, 7), exporter, seen->user_id);
  ASSERT_TRUE(msg.ok());
  EXPECT_TRUE(crypto::verify_signature(seen->user_id, *msg, seen->sig));
}

TEST(LoginAttempt, RefusalsAndGreetings) {
  // One scripted server behaviour and the error the attempt has to end with; text is compared
  // whole.
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(ScriptedConn&)> script;
    std::string text;
    bool fatal;
  };
  // Builds a script that greets as usual and then answers the login with an error. The code and
  // message are captured by value because the script runs long after this call has returned.
  auto refuse = [](ErrorCode code, std::string message) {
    return [code, message](ScriptedConn& c) -> asio::awaitable<void> {
      co_await c.greet();
      {
        const Event ev_ = ev::Error{code, message};
        co_await c.send(1, ev_);
      }
    };
  };
  // Refusals for a ban, a bad proof, an invite or a version are fatal. A rate limit, an internal
  // error, silence, an early end or an answer of the wrong kind is not. For refusals the server's
  // own message has to come through unchanged.
  const std::vector<Case> cases = {
      {"banned", refuse(ErrorCode::Banned, "You are banned from this server."), "You are banned from this server.", true},
      {"unauthorized", refuse(ErrorCode::Unauthorized, "Bad proof."), "Bad proof.", true},
      {"invite_invalid", refuse(ErrorCode::InviteInvalid, "That invite doesn't exist."), "That invite doesn't exist.",
       true},
      {"version_mismatch", refuse(ErrorCode::VersionMismatch, "Update."), "Update.", true},
      {"rate_limited", refuse(ErrorCode::RateLimited, "Slow down."), "Slow down.", false},
      {"internal", refuse(ErrorCode::Internal, "oops"), "oops", false},
      {"proto 2",
       [](ScriptedConn& c) -> asio::awaitable<void> { co_await c.greet(2); },
       "This server uses protocol v2, but this app uses v1. One of you needs to update.", true},
      {"not hello",
       [](ScriptedConn& c) -> asio::awaitable<void> {
         // Sends an ok event where the hello belongs, to show that the type of the first frame is
         // checked and not just its arrival.
         if (co_await c.accept_control()) {
           const Event ev_ = ev::Ok{};
           co_await c.send(0, ev_);
         }
       },
       "unexpected greeting from server", false},
      {"ends before hello",
       [](ScriptedConn& c) -> asio::awaitable<void> {
         if (co_await c.accept_control()) (void)co_await c.control.finish();
       },
       "server closed the connection", false},
      {"no hello",
       [](ScriptedConn& c) -> asio::awaitable<void> { co_await c.accept_control(); },
       "timed out waiting for the server", false},
      {"odd reply",
       [](ScriptedConn& c) -> asio::awaitable<void> {
         co_await c.greet();
         {
           const Event ev_ = ev::Ok{};
           co_await c.send(1, ev_);
         }
       },
       "unexpected reply to login", false},
      {"no reply",
       [](ScriptedConn& c) -> asio::awaitable<void> { co_await c.greet(); },
       "timed out logging in", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedServer server(k.script);
    Client client;
    // Only the cases of a server that says nothing wait out a limit.
    if (k.text.rfind("timed out", 0) == 0) {
      // Both limits are shortened because either may be the one that runs out: "no hello" waits
      // out the first, "no reply" passes it and waits out the second.
      client.timing.hello = 500ms;
      client.timing.ready = 500ms;
    }
    auto r = client.attempt(server);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, k.text);
    EXPECT_EQ(r.error().fatal, k.fatal);
  }
}

TEST(LoginAttempt, AnotherCertificateIsFatal) {
  ScriptedServer server([](ScriptedConn& c) -> asio::awaitable<void> { co_await c.greet(); });
  Client client;
  std::optional<Result<server::LoggedIn, server::AttemptError>> out;
  run_on(client.io, [&]() -> asio::awaitable<void> {
    auto pin = server.fingerprint();
    // Flipping the lowest bit of the last byte gives a pin that differs as little as possible, so
    // a comparison that skipped any part of the end would let it through.
    pin[31] ^= 1;
    server::LoginInput in{"127.0.0.1", server.port(), pin, "Ann", {}};
    auto op = server::login_attempt(client.endpoints, client.identity, std::move(in), client.timing);
    out.emplace(co_await std::move(op));
  });
  ASSERT_FALSE(out->ok());
  EXPECT_EQ(out->error().text, net::IDENTITY_MISMATCH);
  EXPECT_TRUE(out->error().fatal);
}

// What the client's reader makes of raw bytes on a stream.
TEST(FrameReader, Outcomes) {
  // Writes a length as four bytes, highest first: 1'048'577 is 0x00100001 and becomes 00 10 00 01.
  auto be = [](std::uint32_t n) {
    return std::vector<std::uint8_t>{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                     std::uint8_t(n)};
  };
  // Puts the matching length before a body, so these frames are well formed as far as framing goes
  // and the result depends on the JSON.
  auto with_body = [&](std::string body) {
    auto v = be(static_cast<std::uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expect;  // "none", "event:<index>", or the error's start
  };
  // 1'048'577 is 2^20 + 1 and is refused from the length alone, as no body follows it. A stream
  // that ends before or inside the length counts as a plain end, while one that ends inside a
  // promised body, here 1 byte of 10, is an error. An unknown event type still gives an event and
  // not a failure.
  const std::vector<Case> cases = {
      {"end inside the length", {0, 0}, "none"},
      {"end before anything", {}, "none"},
      {"too large", be(1'048'577), "control frame too large (1048577 bytes)"},
      {"empty body", be(0), "malformed control frame: "},
      {"ok", with_body(R"({"re":4,"ev":{"type":"ok"}})"), "event:2"},
      {"unknown type", with_body(R"({"re":0,"ev":{"type":"sparkles","x":1}})"), "event:27"},
      {"end inside the body", [&] { auto v = be(10); v.push_back('{'); return v; }(), "stream ended early"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedServer server([&](ScriptedConn& c) -> asio::awaitable<void> {
      if (!co_await c.accept_control()) co_return;
      co_await c.send_raw(k.bytes);
      (void)co_await c.control.finish();
    });
    Client client;
    std::string got;
    run_on(client.io, [&]() -> asio::awaitable<void> {
      auto connecting = net::connect(client.endpoints, "127.0.0.1", server.port(), server.fingerprint());
      auto conn = co_await std::move(connecting);
      EXPECT_TRUE(conn.ok());
      if (!conn) co_return;
      auto s = co_await conn->open_bidi();
      EXPECT_TRUE(s.ok());
      // A QUIC peer learns of a new stream only from what is sent on it, so the client has to
      // write first or the script would have no control stream to accept.
      const auto* pre = reinterpret_cast<const std::uint8_t*>(protocol::CONTROL_PREAMBLE.data());
      (void)co_await quic::write_all(*s, std::span(pre, 4));
      // Three outcomes are told apart: an error, an empty optional for a stream that ended, and a
      // frame, shown by the index of its event in the variant.
      auto f = co_await net::read_server_frame(*s);
      if (!f) got = f.message();
      else if (!*f) got = "none";
      else got = "event:" + std::to_string((*f)->ev.index());
      conn->close(0, "");
    });
    // Only the start is compared, because the malformed case goes on with details that the table
    // leaves out. A result shorter than the expected text still fails.
    EXPECT_EQ(got.substr(0, k.expect.size()), k.expect) << got;
  }
}

TEST(RetryDelay, Schedule) {
  using std::chrono::milliseconds;
  // The first retry comes after 500 ms and retries 1 to 10 after 1 s. From 11 on the values fit 2
  // s for each step past 10, so 12 gives 4 s and 24 gives 28 s, until 25 reaches the cap of 30 s.
  // The last count is near the 32-bit limit, where multiplying before capping could wrap round to
  // a short delay.
  const std::vector<std::pair<std::uint32_t, long>> cases = {{0, 500},    {1, 1000},   {10, 1000},  {11, 2000},
                                                             {12, 4000},  {24, 28000}, {25, 30000}, {1000, 30000},
                                                             {4'000'000'000u, 30000}};
  for (auto [n, ms] : cases) EXPECT_EQ(server::retry_delay(n), milliseconds(ms)) << n;
}

}  // namespace
}  // namespace tovra::enginetest
