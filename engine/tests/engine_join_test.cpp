// Joining by invite link, reconnection and the end of sessions against the
// built tovra-server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine_fixture.h"
#include "proto/base64.h"
#include "proto/invite_link.h"
#include "quic/identity.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::enginetest {
namespace {

namespace fs = std::filesystem;

// Computes the key from the certificate file on disk, as base64 of the SHA-256 of its DER bytes.
// Nothing is taken from the link, so comparing the result with what join returns checks the two
// independently. The server must already have written the file.
std::string expected_key(const ServerProcess& server) {
  const std::string der = testing::read_file(server.data() / "server-cert.der");
  auto digest = quic::sha256(std::span(reinterpret_cast<const std::uint8_t*>(der.data()), der.size()));
  return base64::encode(digest);
}

// A file that doesn't parse is recorded as a test failure on each call, also inside a polling
// loop, so call this only once config.json exists. The empty Config returned then lets the
// caller's size checks run without touching a missing value.
Config saved_config(const fs::path& folder) {
  auto c = Config::parse(testing::read_file(folder / "config.json"));
  EXPECT_TRUE(c.ok());
  return c.ok() ? *c : Config{};
}

bool connected(const Engine& e, const std::string& key) {
  return eventually([&] { return is(status_of(e, key), state::ConnState::Connected); });
}

TEST(EngineJoin, ByInviteLink) {
  ServerProcess server;
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  auto key = e.join(server.invite_link());
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_EQ(*key, expected_key(server));
  ASSERT_TRUE(connected(e, *key)) << status_of(e, *key).error;

  // The invite served its login; the entry carries the community's name.
  ASSERT_TRUE(eventually([&] {
    auto c = saved_config(tmp.path());
    return c.servers.size() == 1 && !c.servers[0].invite && c.servers[0].name == server.name();
  }));
  // The raw text shows that the used invite is written as an explicit null, which the empty
  // optional in the parsed entry can't show.
  EXPECT_NE(testing::read_file(tmp.path() / "config.json").find("\"invite\": null"), std::string::npos);

  // A second join changes nothing: the same session, still connected.
  auto slot = Engine::session(*e.record(), *key)->connection();
  auto again = e.join(server.invite_link());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *key);
  // The same key and a single entry would also fit a session that was torn down and started again;
  // comparing the connection object is what shows that it was left alone.
  EXPECT_EQ(Engine::session(*e.record(), *key)->connection(), slot);
  EXPECT_EQ(saved_config(tmp.path()).servers.size(), 1u);
  EXPECT_TRUE(is(status_of(e, *key), state::ConnState::Connected));
}

TEST(EngineJoin, ChangedFingerprintByteSavesNothing) {
  ServerProcess server;
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  auto link = invite::parse(server.invite_link());
  ASSERT_TRUE(link.ok());
  // XOR with a nonzero mask changes the byte whatever its value and keeps the length, so the link
  // can still be formatted and the join fails on the identity, not on the link's text as in
  // BadLinkText.
  link->fingerprint[3] ^= 0x40;
  auto key = e.join(invite::format(*link));
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.message(), "This server's identity doesn't match the invite link.");
  // The refused join must leave no trace in either place, neither on disk nor in the state.
  // Starting the engine alone doesn't write config.json, or this check would fail too.
  EXPECT_FALSE(fs::exists(tmp.path() / "config.json"));
  EXPECT_TRUE(e.record()->state.read()->servers.empty());
}

TEST(EngineJoin, BadLinkText) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  // Only a host, with no code or fingerprint. No server runs in this test, so the answer has to
  // come from the text alone.
  auto key = e.join("tovra://127.0.0.1/");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.message(), "the link is incomplete (it should look like tovra://host/code/xxxxxxxxxxxx)");
}

TEST(EngineJoin, RegeneratedCertificateIsFinal) {
  auto server = std::make_unique<ServerProcess>();
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  auto key = e.join(server->invite_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(connected(e, *key));

  const auto port = server->port();
  server->stop();
  // Both files go while the server is stopped, so the restart has to make a new identity. It keeps
  // the old port, so the session's next attempt reaches the saved address and meets a different
  // certificate.
  fs::remove(server->data() / "server-cert.der");
  fs::remove(server->data() / "server-key.der");
  server->start(port);
  const std::string text = "This server's identity doesn't match the invite link.";
  ASSERT_TRUE(eventually([&] {
    auto s = status_of(e, *key);
    return is(s, state::ConnState::Failed);
  })) << status_of(e, *key).error;
  EXPECT_EQ(status_of(e, *key).error, text);
  auto session = Engine::session(*e.record(), *key);
  ASSERT_TRUE(session);
  // A failed session can still be looked up, and it answers requests with the final error rather
  // than with the "not connected right now" of a session between attempts.
  EXPECT_EQ(error_text(await_reply(*e.record(), session->request(req::Ping{}))), text);
}

// A saved server whose session is still trying to log in with an old
// invite: a link with a new code is saved and used at once.
TEST(EngineJoin, NewInviteReplacesTheOneASessionIsTryingWith) {
  // The server runs first only to give its link, certificate and port. It is then stopped, so the
  // engine starts with a saved session that can't log in yet.
  ServerProcess server;
  auto link = invite::parse(server.invite_link());
  ASSERT_TRUE(link.ok() && link->code);
  const std::string key = expected_key(server);
  const auto port = server.port();
  server.stop();

  TempDir tmp;
  {
    std::string stale = *link->code;
    // The last character becomes 'b' if it was 'a' and 'a' otherwise, so the stale code differs
    // from the real one for every input and keeps its length.
    stale.back() = stale.back() == 'a' ? 'b' : 'a';
    Config c;
    c.servers.push_back(ServerEntry{key, "127.0.0.1", port, stale, "127.0.0.1"});
    ASSERT_TRUE(Config::save(tmp.path(), c).ok());
  }
  auto options = test_options(tmp.path());
  options.session_timing.retry_delay = [](std::uint32_t) { return 50ms; };
  Engine e = start_engine(std::move(options));
  ASSERT_TRUE(Engine::session(*e.record(), key));
  EXPECT_FALSE(is(status_of(e, key), state::ConnState::Connected));

  // The join succeeds although the server is down: for a server already saved, it returns without
  // waiting for a login.
  auto joined = e.join(server.invite_link());
  ASSERT_TRUE(joined.ok()) << joined.message();
  EXPECT_EQ(*joined, key);
  EXPECT_EQ(saved_config(tmp.path()).servers.at(0).invite, link->code);

  // The engine isn't restarted, so this connection has to come from the session that was already
  // retrying, now with the new code.
  server.start(port);
  EXPECT_TRUE(connected(e, key)) << status_of(e, key).error;
}

TEST(EngineJoin, ReconnectsAfterTheServerStops) {
  auto server = std::make_unique<ServerProcess>();
  TempDir tmp;
  // Guards delays and at_loss, which the engine's callback writes while the test reads them.
  std::mutex mu;
  std::vector<std::chrono::milliseconds> delays;  // the schedule's delays, as asked for
  // The callback is handed over before the engine exists, so it reaches the shared record through
  // this pointer and skips the status while it is null. It is declared before the engine, like
  // everything else the callback captures by reference, and so outlives it.
  std::atomic<EngineShared*> engine{nullptr};
  std::optional<state::ConnStatus> at_loss;  // the status when the wait after the loss was chosen
  auto options = test_options(tmp.path());
  options.session_timing.connect = 300ms;
  options.session_timing.retry_delay = [&](std::uint32_t failures) {
    std::lock_guard lock(mu);
    // The real schedule's value is recorded but not waited for; the much shorter value returned
    // below lets the test see the whole series quickly.
    delays.push_back(server::retry_delay(failures));
    // The status the loss set is read here, before the next attempt can
    // replace it: a slow server exit must not hide it from the test.
    if (failures == 0 && !at_loss)
      if (auto* shared = engine.load()) {
        auto st = shared->state.read();
        if (!st->servers.empty()) at_loss = st->servers.front().status;
      }
    // The wait after one failure is the long one, leaving a 300 ms gap in which a request can be
    // seen to be answered between attempts.
    return std::chrono::milliseconds(failures == 1 ? 300 : 10);
  };
  Engine e = start_engine(std::move(options));
  engine = e.record().get();
  auto key = e.join(server->invite_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(connected(e, *key));
  {
    std::lock_guard lock(mu);
    // Drops whatever was recorded before the first login, so that the series and the saved status
    // start at the loss.
    delays.clear();
    at_loss.reset();
  }

  const auto port = server->port();
  server->stop();
  ASSERT_TRUE(eventually([&] { return is(status_of(e, *key), state::ConnState::Reconnecting); }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return at_loss.has_value();
  }));
  auto first = [&] {
    std::lock_guard lock(mu);
    return *at_loss;
  }();
  EXPECT_TRUE(is(first, state::ConnState::Reconnecting));
  EXPECT_EQ(first.attempt, 1u);
  EXPECT_NE(first.error.find("server shutting down"), std::string::npos) << first.error;

  // Between attempts requests are answered at once.
  auto session = Engine::session(*e.record(), *key);
  EXPECT_EQ(error_text(await_reply(*e.record(), session->request(req::Ping{}))), "not connected right now");

  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    // Fourteen is the length of the expected series: 1 + 10 + 1 + 1 + 1. Starting the server
    // earlier could end the series by a successful reconnection.
    return delays.size() >= 14;
  }));
  server->start(port);
  ASSERT_TRUE(connected(e, *key)) << status_of(e, *key).error;
  // Declared after the engine, so it is released first on leaving the test, and a callback waiting
  // for the mutex can finish before the engine is destroyed.
  std::lock_guard lock(mu);
  using std::chrono::milliseconds;
  std::vector<milliseconds> want = {milliseconds(500)};
  for (int i = 0; i < 10; ++i) want.push_back(milliseconds(1000));
  want.push_back(milliseconds(2000));
  want.push_back(milliseconds(4000));
  want.push_back(milliseconds(6000));
  ASSERT_GE(delays.size(), want.size());
  // Compares only the first 14 delays, since more may be recorded before the server is back.
  EXPECT_EQ(std::vector<milliseconds>(delays.begin(), delays.begin() + want.size()), want);
}

TEST(EngineJoin, KickedByTheOwner) {
  ServerProcess server;
  TempDir a, b;
  Engine owner = start_engine(test_options(a.path()));
  Engine member = start_engine(test_options(b.path()));
  auto key = owner.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(connected(owner, *key));
  ASSERT_TRUE(member.join(server.invite_link()).ok());
  ASSERT_TRUE(connected(member, *key));

  const std::string member_id = member.record()->state.read()->own_id;
  owner.send(*key, req::Kick{member_id});
  ASSERT_TRUE(eventually([&] { return is(status_of(member, *key), state::ConnState::Failed); }));
  const std::string reason = status_of(member, *key).error;
  EXPECT_FALSE(reason.empty());
  auto st = member.record()->state.read();
  ASSERT_FALSE(st->notices.empty());
  // The reason reaches the user twice, as the session's status and as the newest notice, and the
  // two texts must agree.
  EXPECT_EQ(st->notices.back().text, reason);
  EXPECT_TRUE(st->notices.back().error);
}

TEST(EngineJoin, SendThenShutdownAndDropStoresTheMessage) {
  ServerProcess server;
  TempDir tmp;
  std::string key;
  {
    Engine e = start_engine(test_options(tmp.path()));
    auto k = e.join(server.owner_link());
    ASSERT_TRUE(k.ok()) << k.message();
    key = *k;
    ASSERT_TRUE(connected(e, key));
    std::int64_t channel = 0;
    {
      auto st = e.record()->state.read();
      for (const auto& c : st->find_server(key)->channels)
        if (c.kind == ChannelKind::Text) {
          channel = c.id;
          break;
        }
    }
    ASSERT_NE(channel, 0);
    // Shutdown follows at once, without waiting for a reply, so the message may still be queued;
    // closing has to let it out first.
    e.send(key, req::SendMessage{channel, "last words", std::nullopt, "nonce-123456", {}});
    e.shutdown();
  }
  ASSERT_EQ(server.stop(), 0);
  testing::SqlPeek db(server.data() / "tovra.db");
  // Exactly one row: the message was neither lost nor stored twice. The database is opened only
  // after the server has exited with 0.
  EXPECT_EQ(db.one("SELECT count(*) FROM messages WHERE content = 'last words'"), "1");
}

TEST(EngineJoin, RemoveServer) {
  ServerProcess server;
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  auto key = e.join(server.invite_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(connected(e, *key));
  // Taken before the removal, because afterwards the key no longer leads to a session.
  auto old = Engine::session(*e.record(), *key);
  e.remove_server(*key);
  EXPECT_FALSE(Engine::session(*e.record(), *key));
  EXPECT_TRUE(saved_config(tmp.path()).servers.empty());
  EXPECT_FALSE(e.record()->state.read()->find_server(*key));
  // The old session ends; its queue then answers at once.
  ASSERT_TRUE(eventually([&] {
    // Each poll makes a new request, since one made before the session has ended may get a
    // different answer.
    return error_text(await_reply(*e.record(), old->request(req::Ping{}))) == "not connected";
  }));
}

}  // namespace
}  // namespace tovra::enginetest
