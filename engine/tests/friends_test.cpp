// Friends, blocks and direct messages: which servers a command reaches, the
// saved block list, and whole exchanges with a real server.
#include <gtest/gtest.h>

#include <algorithm>

#include <numeric>

#include "engine_fixture.h"
#include "recording_server.h"
#include "two_people.h"

namespace tovra::enginetest {
namespace {

using testing::read_file;

Member member(const std::string& id) {
  Member m;
  m.user_id = id;
  m.name = id;
  return m;
}

// A server record as the ready of a login leaves it.
void add_server(state::SharedState& st, const std::string& key, state::ConnStatus status, bool friends,
                const std::vector<std::string>& members, std::optional<std::pair<std::string, RelationKind>> rel) {
  auto& s = st.servers.emplace_back(key, key, "127.0.0.1:1");
  s.status = std::move(status);
  if (friends) s.features = {"dms", "friends"};
  for (const auto& id : members) s.members.emplace(id, member(id));
  if (rel) s.relations.emplace(rel->first, rel->second);
}

TEST(Friends, ServersSharedWithOrderAndFilters) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  const std::string u = "U";
  {
    auto st = e.record()->state.write();
    const auto ok = state::ConnStatus::connected();
    // In list order: A without a relation, B with an outgoing one.
    add_server(*st, "A", ok, true, {u}, std::nullopt);
    add_server(*st, "B", ok, true, {u}, std::pair{u, RelationKind::Outgoing});
    // Left out: no "friends", not connected, not a member.
    add_server(*st, "C", ok, false, {u}, std::pair{u, RelationKind::Incoming});
    add_server(*st, "D", state::ConnStatus::reconnecting("lost", 1), true, {u}, std::pair{u, RelationKind::Friend});
    add_server(*st, "E", ok, true, {"someone else"}, std::nullopt);
  }
  EXPECT_EQ(e.servers_shared_with(u), (std::vector<std::string>{"B", "A"}));
  {
    // A blocked relation counts as a relation; keys sort as bytes.
    auto st = e.record()->state.write();
    add_server(*st, "0", state::ConnStatus::connected(), true, {u}, std::pair{u, RelationKind::Blocked});
    add_server(*st, "a", state::ConnStatus::connected(), true, {u}, std::nullopt);
  }
  EXPECT_EQ(e.servers_shared_with(u), (std::vector<std::string>{"0", "B", "A", "a"}));

  // Nobody to add them through: the notice, and no request anywhere.
  e.add_friend("stranger");
  auto st = e.record()->state.read();
  ASSERT_EQ(st->notices.size(), 1u);
  EXPECT_EQ(st->notices[0].text, "You need to share a server with them (and be connected) to add them.");
  EXPECT_TRUE(st->notices[0].error);
}

TEST(Friends, BlockListIsSavedAtOnce) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  // Sharing no server: still blocked locally, saved before the call returns.
  e.block_user("U1");
  e.set_blocked("U2", true);
  auto saved = Config::load(tmp.path());
  EXPECT_EQ(saved.blocked, (std::unordered_set<std::string>{"U1", "U2"}));
  EXPECT_EQ(e.record()->state.read()->blocked, (std::set<std::string, std::less<>>{"U1", "U2"}));
  e.unblock_user("U1");
  EXPECT_EQ(Config::load(tmp.path()).blocked, (std::unordered_set<std::string>{"U2"}));
  EXPECT_EQ(e.record()->state.read()->blocked, (std::set<std::string, std::less<>>{"U2"}));
}

TEST(Friends, OpenDmWithoutRequest) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  {
    auto st = e.record()->state.write();
    add_server(*st, "S", state::ConnStatus::connected(), true, {"U"}, std::nullopt);
    Dm dm;
    dm.id = 77;
    dm.with = "U";
    st->servers.back().dms.push_back(dm);
  }
  // A conversation that exists is selected at once.
  e.open_dm("S", "U");
  {
    std::lock_guard lock(e.record()->dm_to_open_mu);
    EXPECT_EQ(e.record()->dm_to_open, (std::pair<std::string, std::int64_t>{"S", 77}));
    e.record()->dm_to_open.reset();
  }
  // A new one on a server without a session: nothing at all.
  e.open_dm("S", "V");
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(e.record()->dm_to_open_mu);
  EXPECT_FALSE(e.record()->dm_to_open);
  EXPECT_TRUE(e.record()->state.read()->notices.empty());
}

// Five scripted servers, each logging the engine in with its own view of
// the user U; the test counts what each receives.
class FriendsRouting : public ::testing::Test {
 protected:
  static constexpr const char* U = "U";

  static ev::Ready ready(bool friends, bool is_member, std::optional<RelationKind> rel) {
    ev::Ready r = ScriptedConn::ready_event();
    if (friends) r.features = {"friends"};
    if (is_member) r.members.push_back(member(U));
    if (rel) r.relations.push_back(Relation{U, *rel});
    return r;
  }

  void SetUp() override {
    for (auto* s : {&incoming, &friend_, &no_feature, &not_member, &blocked}) {
      auto k = engine.join(s->link());
      ASSERT_TRUE(k.ok()) << k.message();
      keys.push_back(*k);
    }
    ASSERT_TRUE(eventually([&] {
      return std::all_of(keys.begin(), keys.end(),
                         [&](const std::string& k) { return is(status_of(engine, k), state::ConnState::Connected); });
    }));
  }

  // Every request sent so far has reached its server: a ping to each, which
  // arrives after whatever was queued before it.
  void settle() {
    std::vector<int> before;
    for (auto* s : all()) before.push_back(s->recorder().count<req::Ping>());
    for (const auto& k : keys) engine.send(k, req::Ping{});
    ASSERT_TRUE(eventually([&] {
      for (std::size_t i = 0; i < all().size(); ++i)
        if (all()[i]->recorder().count<req::Ping>() <= before[i]) return false;
      return true;
    }));
  }

  template <typename T>
  std::vector<int> counts() {
    std::vector<int> out;
    for (auto* s : all()) out.push_back(s->recorder().count<T>());
    return out;
  }

  std::vector<RecordingServer*> all() { return {&incoming, &friend_, &no_feature, &not_member, &blocked}; }

  RecordingServer incoming{ready(true, true, RelationKind::Incoming)};
  RecordingServer friend_{ready(true, true, RelationKind::Friend)};
  RecordingServer no_feature{ready(false, true, std::nullopt)};
  RecordingServer not_member{ready(true, false, std::nullopt)};
  RecordingServer blocked{ready(true, true, RelationKind::Blocked)};
  TempDir tmp;
  Engine engine = start_engine(test_options(tmp.path()));
  std::vector<std::string> keys;  // in the order of all()
};

TEST_F(FriendsRouting, EachCommandReachesTheServersThatMatter) {
  // Shared: the connected "friends" servers where U is a member.
  auto shared = engine.servers_shared_with(U);
  std::sort(shared.begin(), shared.end());
  std::vector<std::string> want = {keys[0], keys[1], keys[4]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(shared, want);

  engine.add_friend(U);
  engine.accept_friend(U);
  engine.remove_friend(U);
  settle();
  std::vector<int> requests = counts<req::FriendRequest>();
  EXPECT_EQ(std::accumulate(requests.begin(), requests.end(), 0), 1);
  const auto first = std::find(keys.begin(), keys.end(), engine.servers_shared_with(U).front()) - keys.begin();
  EXPECT_EQ(requests[first], 1);
  EXPECT_EQ(counts<req::FriendAccept>(), (std::vector<int>{1, 0, 0, 0, 0}));
  EXPECT_EQ(counts<req::FriendRemove>(), (std::vector<int>{1, 1, 0, 0, 0}));

  engine.block_user(U);
  engine.unblock_user(U);
  settle();
  EXPECT_EQ(counts<req::Block>(), (std::vector<int>{1, 1, 0, 0, 1}));
  // Unblocking reaches every connected "friends" server, members or not.
  EXPECT_EQ(counts<req::Unblock>(), (std::vector<int>{1, 1, 0, 1, 1}));
}

// At login a block goes only where the blocked person wrote: a server that
// merely lists them as a member (perhaps invented, to ask) learns nothing.
TEST(FriendsAtLogin, BlocksGoOnlyWhereTheBlockedPersonWrote) {
  const std::string U = "U";
  auto ready = [&](bool dm, std::optional<RelationKind> rel) {
    ev::Ready r = ScriptedConn::ready_event();
    r.features = {"dms", "friends"};
    r.members.push_back(member(U));
    if (dm) r.dms.push_back(Dm{77, U, 5, U});
    if (rel) r.relations.push_back(Relation{U, *rel});
    return r;
  };
  RecordingServer listed_only{ready(false, std::nullopt)};
  RecordingServer messaged{ready(true, std::nullopt)};
  RecordingServer blocked_there{ready(true, RelationKind::Blocked)};
  std::vector<RecordingServer*> all = {&listed_only, &messaged, &blocked_there};
  TempDir tmp;
  Engine engine = start_engine(test_options(tmp.path()));
  engine.set_blocked(U, true);  // blocked on this computer earlier
  std::vector<std::string> keys;
  for (auto* s : all) {
    auto k = engine.join(s->link());
    ASSERT_TRUE(k.ok()) << k.message();
    keys.push_back(*k);
  }
  ASSERT_TRUE(eventually([&] {
    return std::all_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return is(status_of(engine, k), state::ConnState::Connected); });
  }));
  // Whatever the login queued has arrived once a second ping has: the first
  // may have been queued before the login's own requests, the second only
  // after the first was sent, which the session does once they are queued.
  for (int round = 1; round <= 2; ++round) {
    for (const auto& k : keys) engine.send(k, req::Ping{});
    ASSERT_TRUE(eventually([&] {
      return std::all_of(all.begin(), all.end(),
                         [&](RecordingServer* s) { return s->recorder().count<req::Ping>() >= round; });
    }));
  }
  std::vector<int> blocks;
  for (auto* s : all) blocks.push_back(s->recorder().count<req::Block>());
  EXPECT_EQ(blocks, (std::vector<int>{0, 1, 0}));
}

TEST_F(FriendsRouting, OpenDmAnswerSelectsTheConversation) {
  incoming.recorder().answer = [](const Request& r) -> std::optional<Event> {
    if (!std::holds_alternative<req::OpenDm>(r)) return std::nullopt;
    Dm dm;
    dm.id = 42;
    dm.with = U;
    return ev::DmOpened{dm};
  };
  friend_.recorder().answer = [](const Request& r) -> std::optional<Event> {
    if (!std::holds_alternative<req::OpenDm>(r)) return std::nullopt;
    return ev::Error{ErrorCode::Forbidden, "You can't message them."};
  };
  engine.open_dm(keys[0], U);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(engine.record()->dm_to_open_mu);
    return engine.record()->dm_to_open.has_value();
  }));
  {
    std::lock_guard lock(engine.record()->dm_to_open_mu);
    EXPECT_EQ(engine.record()->dm_to_open, (std::pair<std::string, std::int64_t>{keys[0], 42}));
  }
  {
    auto st = engine.record()->state.read();
    const auto& dms = st->find_server(keys[0])->dms;
    ASSERT_EQ(dms.size(), 1u);
    EXPECT_EQ(dms[0].with, U);
  }
  // A refusal is an error notice with the server's words.
  engine.open_dm(keys[1], U);
  ASSERT_TRUE(eventually([&] { return !engine.record()->state.read()->notices.empty(); }));
  auto st = engine.record()->state.read();
  EXPECT_EQ(st->notices.back().text, "You can't message them.");
  EXPECT_TRUE(st->notices.back().error);
}

TEST(FriendsWithServer, RequestAcceptRemoveBlockUnblock) {
  TwoPeople p;
  p.a.update_profile("Ann");
  p.b.update_profile("Bob");
  auto named = [&](const std::string& id, const std::string& name) {
    return [&, id, name](const state::ServerState& s) { return s.member(id) && s.member(id)->name == name; };
  };
  ASSERT_TRUE(p.until(p.a, named(p.id_b, "Bob")));
  ASSERT_TRUE(p.until(p.b, named(p.id_a, "Ann")));
  auto relation_is = [&](const std::string& id, std::optional<RelationKind> want) {
    return [&, id, want](const state::ServerState& s) { return TwoPeople::relation(s, id) == want; };
  };

  p.a.add_friend(p.id_b);
  ASSERT_TRUE(eventually([&] { return TwoPeople::has_notice(p.b, "Ann sent you a friend request.", true); }));
  EXPECT_TRUE(p.until(p.b, relation_is(p.id_a, RelationKind::Incoming)));
  p.b.accept_friend(p.id_a);
  ASSERT_TRUE(eventually([&] { return TwoPeople::has_notice(p.a, "Bob accepted your friend request.", true); }));
  EXPECT_TRUE(p.until(p.a, relation_is(p.id_b, RelationKind::Friend)));
  p.a.remove_friend(p.id_b);
  ASSERT_TRUE(p.until(p.a, relation_is(p.id_b, std::nullopt)));
  ASSERT_TRUE(p.until(p.b, relation_is(p.id_a, std::nullopt)));

  p.a.block_user(p.id_b);
  EXPECT_EQ(Config::load(p.tmp_a.path()).blocked, (std::unordered_set<std::string>{p.id_b}));
  ASSERT_TRUE(p.until(p.a, relation_is(p.id_b, RelationKind::Blocked)));
  p.a.unblock_user(p.id_b);
  EXPECT_TRUE(Config::load(p.tmp_a.path()).blocked.empty());
  ASSERT_TRUE(p.until(p.a, relation_is(p.id_b, std::nullopt)));
}

TEST(FriendsWithServer, BlockWhileTheServerIsDownArrivesAfterTheReconnect) {
  TwoPeople p;
  ASSERT_TRUE(p.until(p.a, [&](const auto& s) { return s.member(p.id_b) != nullptr; }));
  const auto port = p.server.port();
  ASSERT_EQ(p.server.stop(), 0);
  ASSERT_TRUE(eventually([&] { return !is(status_of(p.a, p.key), state::ConnState::Connected); }));

  p.a.block_user(p.id_b);  // no server to tell now
  EXPECT_EQ(Config::load(p.tmp_a.path()).blocked, (std::unordered_set<std::string>{p.id_b}));
  p.server.start(port);
  ASSERT_TRUE(p.connected(p.a));
  EXPECT_TRUE(p.until(p.a, [&](const auto& s) { return TwoPeople::relation(s, p.id_b) == RelationKind::Blocked; }));
}

TEST(FriendsWithServer, OpenDmNewThenExisting) {
  TwoPeople p;
  ASSERT_TRUE(p.until(p.a, [&](const auto& s) { return s.member(p.id_b) != nullptr; }));
  auto& shared = *p.a.record();
  p.a.open_dm(p.key, p.id_b);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(shared.dm_to_open_mu);
    return shared.dm_to_open.has_value();
  }));
  std::int64_t dm_id = 0;
  {
    std::lock_guard lock(shared.dm_to_open_mu);
    EXPECT_EQ(shared.dm_to_open->first, p.key);
    dm_id = shared.dm_to_open->second;
    shared.dm_to_open.reset();
  }
  {
    auto st = shared.state.read();
    const auto& dms = st->find_server(p.key)->dms;
    ASSERT_EQ(dms.size(), 1u);
    EXPECT_EQ(dms[0].id, dm_id);
    EXPECT_EQ(dms[0].with, p.id_b);
  }
  // Known now: selected before the call returns.
  p.a.open_dm(p.key, p.id_b);
  std::lock_guard lock(shared.dm_to_open_mu);
  EXPECT_EQ(shared.dm_to_open, (std::pair<std::string, std::int64_t>{p.key, dm_id}));
}

}  // namespace
}  // namespace tovra::enginetest
