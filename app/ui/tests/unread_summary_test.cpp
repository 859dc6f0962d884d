// The unread summary, the window title it gives, and the people list.
#include "app/ui/unread_summary.h"

#include "app/base/text_case.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovra::app {
namespace {

state::ServerState server(std::string key) {
  state::ServerState s(key, key, "");
  s.status = state::ConnStatus::connected();
  Channel general;
  general.id = 1;
  general.name = "general";
  Channel random;
  random.id = 2;
  random.name = "random";
  s.channels = {general, random};
  s.dms = {Dm{900, "bob", std::nullopt, std::nullopt}, Dm{901, "mallory", std::nullopt, std::nullopt}};
  return s;
}

TEST(UnreadSummary, CountsMentionsAndSkipsBlockedAndMutedDirectMessages) {
  struct Case {
    std::string name;
    std::function<void(state::SharedState&)> setup;
    UnreadSummary want;
    std::string title;
  } cases[] = {
      {"nothing", [](state::SharedState&) {}, {0, false}, "Tovra"},
      {"unread channel", [](state::SharedState& s) { s.servers[0].unread.insert(1); }, {0, true}, "\u2022 Tovra"},
      {"mentions add up over servers",
       [](state::SharedState& s) {
         s.servers[0].mentions[1] = 2;
         s.servers[1].mentions[900] = 1;
       },
       {3, true}, "(3) Tovra"},
      {"capped at 999", [](state::SharedState& s) { s.servers[0].mentions[1] = 1500; }, {1500, true}, "(999) Tovra"},
      {"blocked sender's direct message",
       [](state::SharedState& s) {
         s.blocked.insert("mallory");
         s.servers[0].unread.insert(901);
         s.servers[0].mentions[901] = 4;
       },
       {0, false}, "Tovra"},
      {"muted direct message",
       [](state::SharedState& s) {
         s.muted_channels.insert({"a", 900});
         s.servers[0].mentions[900] = 2;
       },
       {0, false}, "Tovra"},
      {"muted server channel still counts",
       [](state::SharedState& s) {
         s.muted_channels.insert({"a", 2});
         s.muted_servers.insert("a");
         s.servers[0].unread.insert(2);
       },
       {0, true}, "\u2022 Tovra"},
      {"zero mentions of a channel: ignored", [](state::SharedState& s) { s.servers[0].mentions[1] = 0; }, {0, false},
       "Tovra"},
      {"zero mentions of a direct message: unread", [](state::SharedState& s) { s.servers[0].mentions[900] = 0; },
       {0, true}, "\u2022 Tovra"},
      {"unknown id ignored", [](state::SharedState& s) { s.servers[0].unread.insert(77); }, {0, false}, "Tovra"},
  };
  for (const auto& c : cases) {
    state::SharedState s;
    s.servers = {server("a"), server("b")};
    c.setup(s);
    const UnreadSummary got = unread_summary(s);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(window_title(got, "Tovra"), c.title) << c.name;
  }
  EXPECT_EQ(window_title({2, true}, "Tovra (work)"), "(2) Tovra (work)");
}

Member member(std::string id, std::string name, bool online) {
  Member m;
  m.user_id = std::move(id);
  m.name = std::move(name);
  m.online = online;
  return m;
}

TEST(KnownPeople, OncePerPersonOnlineFirstThenByName) {
  state::SharedState s;
  s.own_id = "me";
  s.servers = {server("a"), server("b")};
  s.servers[0].members = {{"me", member("me", "Me", true)},
                          {"u1", member("u1", "Alice", false)},
                          {"u2", member("u2", "alice", false)},
                          {"u3", member("u3", "bob", false)},
                          {"u4", member("u4", "Zed", false)}};
  s.servers[1].members = {{"u4", member("u4", "Zed on b", true)}, {"u5", member("u5", "Yan", true)}};
  s.servers[1].status = state::ConnStatus::reconnecting("lost", 1);
  auto people = known_people(s);
  std::vector<std::string> ids;
  for (const auto& p : people) ids.push_back(p.user_id);
  // Online only counts on a connected server: everyone is offline here.
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2", "u3", "u5", "u4"}));
  EXPECT_EQ(people.back().name, "Zed");  // named as on the first server
  EXPECT_EQ(people.back().servers, (std::vector<std::string>{"a", "b"}));

  s.servers[1].status = state::ConnStatus::connected();
  people = known_people(s);
  ASSERT_EQ(people.size(), 5u);
  EXPECT_EQ(people[0].user_id, "u5");  // Yan, online
  EXPECT_EQ(people[1].user_id, "u4");  // Zed, online on b
  EXPECT_TRUE(people[1].online);

  // "alice" before "Alice" when its user id is smaller.
  s.servers[0].members.erase("u1");
  s.servers[0].members["u0"] = member("u0", "Alice", false);
  s.servers[0].members["u2"] = member("u2", "alice", false);
  people = known_people(s);
  EXPECT_EQ(people[2].user_id, "u0");
  s.servers[0].members.erase("u0");
  s.servers[0].members["u9"] = member("u9", "Alice", false);
  people = known_people(s);
  EXPECT_EQ(people[2].user_id, "u2");
  EXPECT_EQ(people[3].user_id, "u9");
}

TEST(KnownPeople, NamesLowerAsUnicodeDoes) {
  // ASCII takes a shorter road; both must agree with Unicode lower-casing.
  struct Case {
    std::string in, want;
  } cases[] = {{"Alice ZED_9", "alice zed_9"}, {"", ""}, {"ÉMILE", "émile"}, {"ΣΟΦΙΑ", "σοφια"}, {"\u0130z", "i\u0307z"}};
  for (const Case& c : cases) EXPECT_EQ(lower_case(c.in), c.want) << c.in;

  state::SharedState s;
  s.servers = {server("a")};
  s.servers[0].members = {{"u1", member("u1", "émile", false)}, {"u2", member("u2", "Zoë", false)},
                          {"u3", member("u3", "ÉMILE", false)}, {"u4", member("u4", "", false)}};
  std::vector<std::string> names;
  for (const auto& p : known_people(s)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"user-u4", "Zoë", "émile", "ÉMILE"}));
}

TEST(KnownPeople, CacheWorksItOutAgainOnlyAfterAWrite) {
  state::SharedStateLock lock;
  {
    auto w = lock.write();
    w->servers = {server("a")};
    w->servers[0].members = {{"u1", member("u1", "Ann", true)}};
  }
  KnownPeopleCache cache;
  const auto names = [&] {
    auto r = lock.read();
    std::vector<std::string> out;
    for (const auto& p : cache.get(*r, lock.generation())) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann"}));
  const std::uint64_t before = lock.generation();
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann"}));
  EXPECT_EQ(lock.generation(), before) << "reading writes nothing";
  lock.write()->servers[0].members["u2"] = member("u2", "Bea", true);
  EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bea"}));
}

}  // namespace
}  // namespace tovra::app
