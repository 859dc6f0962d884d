// Sessions against a scripted server: what a real server never sends.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "scripted_server.h"

namespace tovra::enginetest {
namespace {

TEST(EngineSession, FinalAndRetriedRefusals) {
  struct Case {
    const char* name;
    std::uint32_t proto;
    // When empty, the server sends nothing after the greeting, so the protocol number alone has to
    // cause the failure.
    std::optional<ErrorCode> code;
    std::string text;
    // True if the session must stop at Failed after one connection; false if it must keep
    // reconnecting while showing the same text.
    bool final;
  };
  const std::vector<Case> cases = {
      {"proto 2", 2, std::nullopt,
       "This server uses protocol v2, but this app uses v1. One of you needs to update.", true},
      {"banned", 1, ErrorCode::Banned, "You are banned from this server.", true},
      {"unauthorized", 1, ErrorCode::Unauthorized, "That proof is not valid.", true},
      {"invite_invalid", 1, ErrorCode::InviteInvalid, "That invite doesn't exist.", true},
      {"version_mismatch", 1, ErrorCode::VersionMismatch, "Please update.", true},
      {"rate_limited", 1, ErrorCode::RateLimited, "Slow down.", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedServer server([&](ScriptedConn& c) -> asio::awaitable<void> {
      auto login = co_await c.greet(k.proto);
      if (login && k.code) {
        const Event ev_ = ev::Error{*k.code, k.text};
        co_await c.send(1, ev_);
      }
    });
    Joined j(server);
    if (k.final) {
      ASSERT_TRUE(eventually([&] { return is(j.status(), state::ConnState::Failed); })) << j.status().error;
      EXPECT_EQ(j.status().error, k.text);
      // No retry; later requests are answered with the text.
      EXPECT_EQ(error_text(await_reply(*j.engine.record(), j.session().request(req::Ping{}))), k.text);
      // Gives a wrongly scheduled retry time to arrive; without the pause the count of 1 could
      // pass too early.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(server.connections(), 1);
    } else {
      // Three connections mean at least two retries, so the refusal didn't end the session after
      // its first repeat either.
      ASSERT_TRUE(eventually([&] { return server.connections() >= 3; }));
      auto s = j.status();
      EXPECT_TRUE(is(s, state::ConnState::Reconnecting));
      EXPECT_EQ(s.error, k.text);
    }
  }
}

// Serves one login, then answers the script's way.
ScriptedServer::Script after_ready(std::function<asio::awaitable<void>(ScriptedConn&)> rest) {
  // The callable is captured by value because the returned script runs after this function has
  // returned; a reference to the parameter would dangle.
  return [rest](ScriptedConn& c) -> asio::awaitable<void> {
    if (!co_await c.greet()) co_return;
    {
      const Event ev_ = ScriptedConn::ready_event();
      co_await c.send(1, ev_);
    }
    co_await rest(c);
  };
}

TEST(EngineSession, RequestIdsAndReplies) {
  // Filled by the server's coroutine and read by the test only after got_three is set. The promise
  // orders the two, so no mutex is needed.
  std::vector<std::pair<std::uint64_t, std::size_t>> seen;  // (id, request index)
  std::promise<void> got_three;
  ScriptedServer server(after_ready([&](ScriptedConn& c) -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto f = co_await c.next();
      if (!f) co_return;
      seen.emplace_back(f->id, f->req.index());
    }
    got_three.set_value();
    // Answer 4 first, then an event naming no request, then 3.
    {
      // Each Pong carries the id it answers, so the value that arrives in a future shows which
      // reply it was given. Sending 4 before 3 shows that replies are matched by id and not by
      // arrival.
      const Event ev_ = ev::Pong{4};
      co_await c.send(4, ev_);
    }
    {
      const Event ev_ = ev::Typing{7, "someone"};
      co_await c.send(99, ev_);
    }
    {
      const Event ev_ = ev::Pong{3};
      co_await c.send(3, ev_);
    }
    (void)co_await c.ended();
  }));
  Joined j(server);
  ASSERT_TRUE(eventually([&] { return is(j.status(), state::ConnState::Connected); }));
  auto s = j.session();
  auto first = s.request(req::Ping{1});
  // Sent between the two requests to show that a send goes out with id 0 and uses up no number:
  // the server sees 3, 0, 4.
  s.send(req::Typing{7});
  auto second = s.request(req::Ping{2});
  ASSERT_EQ(got_three.get_future().wait_for(30s), std::future_status::ready);
  const std::size_t ping = Request(req::Ping{}).index(), typing = Request(req::Typing{}).index();
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::size_t>>{{3, ping}, {0, typing}, {4, ping}}));
  auto a = await_reply(*j.engine.record(), std::move(first));
  auto b = await_reply(*j.engine.record(), std::move(second));
  ASSERT_TRUE(a && b);
  // The pings carried 1 and 2, so 3 and 4 can only come from the scripted replies. The first
  // future gets 3 although that reply arrived last.
  EXPECT_EQ(std::get<ev::Pong>(*a).t, 3u);
  EXPECT_EQ(std::get<ev::Pong>(*b).t, 4u);
  // The frame with an unknown re went to the event handler.
  ASSERT_TRUE(eventually([&] {
    auto st = j.engine.record()->state.read();
    const auto* srv = st->find_server(j.key);
    auto it = srv->typing.find(7);
    return it != srv->typing.end() && it->second.count("someone") == 1;
  }));
}

TEST(EngineSession, CloseAnswersWaitingRequestsAndSaysBye) {
  std::promise<quic::CloseInfo> closed;
  ScriptedServer server(after_ready([&](ScriptedConn& c) -> asio::awaitable<void> {
    (void)co_await c.next();  // read and never answer
    // Passes on how the client closed the connection, so the test can check the code and the
    // reason as the server saw them.
    closed.set_value(co_await c.ended());
  }));
  Joined j(server);
  ASSERT_TRUE(eventually([&] { return is(j.status(), state::ConnState::Connected); }));
  auto waiting = j.session().request(req::Ping{});
  j.engine.shutdown();
  // A request that was already waiting when the session closed gets "connection lost"; one made
  // after the session has ended gets "not connected".
  EXPECT_EQ(error_text(await_reply(*j.engine.record(), std::move(waiting))), "connection lost");
  auto f = closed.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  auto info = f.get();
  EXPECT_EQ(info.code, 0u);
  EXPECT_EQ(info.reason, "bye");
  // The session has ended: requests are answered at once.
  ASSERT_TRUE(eventually([&] {
    return error_text(await_reply(*j.engine.record(), j.session().request(req::Ping{}))) == "not connected";
  }));
  EXPECT_TRUE(is(j.status(), state::ConnState::Connected));  // a normal end leaves the status
}

TEST(EngineSession, KickedWithAPendingRequest) {
  ScriptedServer server(after_ready([&](ScriptedConn& c) -> asio::awaitable<void> {
    auto f = co_await c.next();
    if (!f) co_return;
    {
      const Event ev_ = ev::Kicked{"You were kicked by the owner."};
      // Sent under the id of the waiting request on purpose. The event must still end the session,
      // and the request gets "connection lost" instead of taking the event as its reply.
      co_await c.send(f->id, ev_);
    }
    (void)co_await c.ended();
  }));
  Joined j(server);
  ASSERT_TRUE(eventually([&] { return is(j.status(), state::ConnState::Connected); }));
  auto waiting = j.session().request(req::Ping{});
  EXPECT_EQ(error_text(await_reply(*j.engine.record(), std::move(waiting))), "connection lost");
  ASSERT_TRUE(eventually([&] { return is(j.status(), state::ConnState::Failed); }));
  EXPECT_EQ(j.status().error, "You were kicked by the owner.");
  // Leaves time for a reconnection that must not happen, since being kicked is final.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.connections(), 1);
  auto st = j.engine.record()->state.read();
  ASSERT_FALSE(st->notices.empty());
  EXPECT_EQ(st->notices.back().text, "You were kicked by the owner.");
}

TEST(EngineSession, InvalidKeyFailsWithoutConnecting) {
  TempDir tmp;
  {
    Config c;
    // Seven base64 characters hold at most 5 whole bytes (42 bits), too few for a 32-byte SHA-256
    // fingerprint. The entry is written straight to the config, and no server is started, so the
    // error must come from checking the key.
    c.servers.push_back(ServerEntry{"c2hvcnQ", "127.0.0.1", 9, std::nullopt, "Short"});
    ASSERT_TRUE(Config::save(tmp.path(), c).ok());
  }
  Engine e = start_engine(test_options(tmp.path()));
  ASSERT_TRUE(eventually([&] { return is(status_of(e, "c2hvcnQ"), state::ConnState::Failed); }));
  EXPECT_EQ(status_of(e, "c2hvcnQ").error, "invalid server fingerprint");
}

}  // namespace
}  // namespace tovra::enginetest
