// The ready snapshot and the read-mark bookkeeping on an EngineShared made
// directly (no runtime, no network).
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

const std::string kKey = "server-key";
const std::string kOwn = "own-user";

struct Fixture {
  asio::io_context io;
  TempDir tmp;
  int repaints = 0;
  std::shared_ptr<EngineShared> shared;

  explicit Fixture(Config config = {}, std::function<void(state::SharedState&)> adjust = {}) {
    state::SharedState initial;
    initial.own_id = kOwn;
    initial.servers.emplace_back(kKey, "Old", "127.0.0.1:7766");
    if (adjust) adjust(initial);
    shared = std::make_shared<EngineShared>(io.get_executor(), tmp.path(), [this] { ++repaints; },
                                            crypto::new_identity(), std::move(config), std::move(initial),
                                            SessionTiming{});
  }
  const state::ServerState& server() { return *shared->state.read()->find_server(kKey); }
};

Channel channel(std::int64_t id, ChannelKind kind, std::int32_t position, std::optional<std::int64_t> last,
                std::optional<std::string> from = "someone") {
  return Channel{id, kind, "c" + std::to_string(id), "", position, last, std::move(from)};
}

ev::Ready ready_with(std::vector<Channel> channels, std::vector<Dm> dms = {},
                     std::vector<std::string> features = {"channel_newest"}) {
  ev::Ready r;
  r.server.name = "New Name";
  r.me.user_id = kOwn;
  r.channels = std::move(channels);
  r.dms = std::move(dms);
  r.features = std::move(features);
  r.roles = {RoleDef{1, "a", 0, 1, 0, false}, RoleDef{2, "b", 0, 5, 0, false}, RoleDef{3, "c", 0, 5, 0, false}};
  r.members = {Member{}, Member{}};
  r.members[0].user_id = "zed";
  r.members[1].user_id = "amy";
  return r;
}

TEST(ApplyReady, SnapshotAndOrders) {
  Fixture f;
  {
    auto st = f.shared->state.write();
    auto& s = *st->find_server(kKey);
    s.view(5).live = true;
    s.view(5).messages.upsert(Message{});
  }
  f.shared->state.write()->find_server(kKey)->status = state::ConnStatus::reconnecting("x", 3);
  server::apply_ready(*f.shared, kKey,
                      ready_with({channel(3, ChannelKind::Voice, 0, {}), channel(2, ChannelKind::Text, 1, {}),
                                  channel(1, ChannelKind::Text, 1, {}), channel(4, ChannelKind::Text, 0, {})},
                                 {}, {}));
  const auto& s = f.server();
  EXPECT_EQ(s.status, state::ConnStatus::connected());
  EXPECT_EQ(s.name, "New Name");
  EXPECT_EQ(s.address, "127.0.0.1:7766");
  std::vector<std::int64_t> ids;
  for (const auto& c : s.channels) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 1, 2, 3}));
  std::vector<std::int64_t> roles;
  for (const auto& r : s.roles) roles.push_back(r.id);
  EXPECT_EQ(roles, (std::vector<std::int64_t>{2, 3, 1}));
  EXPECT_EQ(s.members.begin()->first, "amy");
  ASSERT_TRUE(s.find_view(5));
  EXPECT_FALSE(s.find_view(5)->live);
  EXPECT_EQ(s.find_view(5)->messages.size(), 1u);  // kept
  EXPECT_TRUE(s.unread.empty());                   // no "channel_newest": no marks
  EXPECT_EQ(f.repaints, 1);
  EXPECT_FALSE(f.shared->config_dirty.load());     // and nothing recorded
}

TEST(ApplyReady, ChannelMarks) {
  Config config;
  config.last_read[kKey] = {{10, 100}, {11, 100}, {12, 100}, {13, 100}, {14, 100}, {15, 100}};
  Fixture f(config, [](state::SharedState& st) {
    st.muted_channels.emplace(kKey, 13);
    st.blocked.insert("blocked-user");
  });
  {
    auto st = f.shared->state.write();
    auto& s = *st->find_server(kKey);
    s.unread.insert(15);
    s.first_unread[15] = 42;  // an earlier mark stays
  }
  server::apply_ready(*f.shared, kKey,
                      ready_with({
                          channel(9, ChannelKind::Text, 0, 50),                      // never seen: recorded at 50
                          channel(8, ChannelKind::Text, 0, std::nullopt),            // never seen, empty: recorded at 0
                          channel(10, ChannelKind::Text, 0, 100),                    // read
                          channel(11, ChannelKind::Text, 0, 120, kOwn),              // own message: recorded
                          channel(12, ChannelKind::Text, 0, 120),                    // unread from 101
                          channel(13, ChannelKind::Text, 0, 120),                    // muted channel
                          channel(14, ChannelKind::Text, 0, 120, "blocked-user"),    // blocked author
                          channel(15, ChannelKind::Text, 0, 120),                    // already unread
                      }));
  const auto& s = f.server();
  EXPECT_EQ(s.unread, (std::set<std::int64_t>{12, 15}));
  EXPECT_EQ(s.first_unread.at(12), 101);
  EXPECT_EQ(s.first_unread.at(15), 42);
  const auto marks = f.shared->config.lock()->last_read.at(kKey);
  EXPECT_EQ(marks.at(9), 50);
  EXPECT_EQ(marks.at(8), 0);
  EXPECT_EQ(marks.at(11), 120);
  EXPECT_EQ(marks.at(12), 100);
  EXPECT_TRUE(f.shared->config_dirty.load());
}

TEST(ApplyReady, MutedServerAndDms) {
  Config config;
  config.last_read[kKey] = {{20, 100}, {30, 5}, {31, 9}};
  Fixture f(config, [](state::SharedState& st) { st.muted_servers.insert(kKey); });
  {
    auto st = f.shared->state.write();
    st->find_server(kKey)->mentions[31] = 4;
  }
  server::apply_ready(*f.shared, kKey,
                      ready_with({channel(20, ChannelKind::Text, 0, 120)},
                                 {Dm{30, "a", 8, "a"}, Dm{31, "b", 12, "b"}, Dm{32, "c", 7, "c"},
                                  Dm{33, "d", 7, kOwn}, Dm{34, "e", std::nullopt, std::nullopt}}));
  const auto& s = f.server();
  EXPECT_EQ(s.unread, (std::set<std::int64_t>{30, 31, 32}));  // DMs marked whatever the mute
  EXPECT_EQ(s.first_unread.at(30), 6);
  EXPECT_EQ(s.first_unread.at(31), 10);
  EXPECT_EQ(s.first_unread.at(32), 7);
  EXPECT_EQ(s.mentions.at(30), 1u);
  EXPECT_EQ(s.mentions.at(31), 4u);  // kept
  ASSERT_EQ(s.dms.size(), 5u);
  EXPECT_EQ(s.dms[0].id, 31);  // newest first
}

// One channel per row, the first rule that applies decides.
TEST(ApplyReady, ChannelRulesTable) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> read;  // R
    std::optional<std::int64_t> last;  // L
    std::string from;                  // F
    bool server_muted, channel_muted, already_unread;
    std::optional<std::int64_t> recorded;  // the read position recorded
    std::optional<std::int64_t> first;     // the first-unread entry afterwards (none: not unread)
  };
  const std::string blocked = "blocked-user";
  const std::vector<Row> rows = {
      {"1 no R", std::nullopt, 50, "x", true, true, false, 50, std::nullopt},
      {"1 no R, no L", std::nullopt, std::nullopt, "x", false, false, false, 0, std::nullopt},
      {"2 no L", 10, std::nullopt, "x", false, false, false, std::nullopt, std::nullopt},
      {"3 R = L", 50, 50, "x", false, false, false, std::nullopt, std::nullopt},
      {"3 R > L", 60, 50, "x", false, false, false, std::nullopt, std::nullopt},
      {"4 own last", 10, 50, kOwn, true, false, false, 50, std::nullopt},
      {"5 server muted", 10, 50, "x", true, false, false, std::nullopt, std::nullopt},
      {"6 channel muted", 10, 50, "x", false, true, false, std::nullopt, std::nullopt},
      {"7 blocked author", 10, 50, blocked, false, false, false, std::nullopt, std::nullopt},
      {"8 unread", 10, 50, "x", false, false, false, std::nullopt, 11},
      {"8 already unread keeps its entry", 10, 50, "x", false, false, true, std::nullopt, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Config config;
    if (r.read) config.last_read[kKey][1] = *r.read;
    Fixture f(config, [&](state::SharedState& st) {
      if (r.server_muted) st.muted_servers.insert(kKey);
      if (r.channel_muted) st.muted_channels.emplace(kKey, 1);
      st.blocked.insert(blocked);
      if (r.already_unread) {
        st.servers[0].unread.insert(1);
        st.servers[0].first_unread[1] = 3;
      }
    });
    server::apply_ready(*f.shared, kKey, ready_with({channel(1, ChannelKind::Text, 0, r.last, r.from)}));
    const auto& s = f.server();
    EXPECT_EQ(s.unread.contains(1), r.first.has_value());
    EXPECT_EQ(s.first_unread.contains(1) ? std::optional(s.first_unread.at(1)) : std::nullopt, r.first);
    const auto marks = f.shared->config.lock()->last_read[kKey];
    EXPECT_EQ(marks.contains(1) ? std::optional(marks.at(1)) : std::nullopt, r.recorded ? r.recorded : r.read);
    EXPECT_EQ(f.shared->config_dirty.load(), r.recorded.has_value());
    EXPECT_TRUE(s.mentions.empty());
  }
}

// DMs: first unread R + 1, else L; a count of 1 only when there is none.
TEST(ApplyReady, DmRuleTable) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> read, last;
    std::string from;
    std::optional<std::uint32_t> count_before;
    std::optional<std::int64_t> first;
    std::optional<std::uint32_t> count;
  };
  const std::vector<Row> rows = {
      {"read up to L", 40, 40, "x", std::nullopt, std::nullopt, std::nullopt},
      {"newer than R", 30, 40, "x", std::nullopt, 31, 1},
      {"no R", std::nullopt, 40, "x", std::nullopt, 40, 1},
      {"count kept", 30, 40, "x", 5u, 31, 5},
      {"own last", 30, 40, kOwn, std::nullopt, std::nullopt, std::nullopt},
      {"no L", 30, std::nullopt, "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Config config;
    if (r.read) config.last_read[kKey][9] = *r.read;
    Fixture f(config, [&](state::SharedState& st) {
      st.muted_servers.insert(kKey);  // DMs are marked whatever the mutes say
      st.muted_channels.emplace(kKey, 9);
      st.blocked.insert("x");
      if (r.count_before) st.servers[0].mentions[9] = *r.count_before;
    });
    std::optional<std::string> from;
    if (!r.from.empty()) from = r.from;
    server::apply_ready(*f.shared, kKey, ready_with({}, {Dm{9, "x", r.last, from}}));
    const auto& s = f.server();
    EXPECT_EQ(s.first_unread.contains(9) ? std::optional(s.first_unread.at(9)) : std::nullopt, r.first);
    EXPECT_EQ(s.unread.contains(9), r.first.has_value());
    EXPECT_EQ(s.mentions.contains(9) ? std::optional(s.mentions.at(9)) : std::nullopt, r.count);
    EXPECT_FALSE(f.shared->config_dirty.load());  // no position recorded for DMs
  }
}

TEST(ApplyReady, UnknownServerGetsARecord) {
  Fixture f;
  server::apply_ready(*f.shared, "other", ready_with({}));
  auto st = f.shared->state.read();
  const auto* s = st->find_server("other");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "New Name");
  EXPECT_EQ(s->address, "");
  EXPECT_EQ(s->status, state::ConnStatus::connected());
}

TEST(SetLastRead, RaisesOnlyAndSavesWhenAsked) {
  Fixture f;
  f.shared->set_last_read(kKey, 1, 10, false);
  EXPECT_TRUE(f.shared->config_dirty.exchange(false));
  f.shared->set_last_read(kKey, 1, 10, false);  // equal: nothing
  f.shared->set_last_read(kKey, 1, 9, true);    // lower: nothing
  EXPECT_FALSE(f.shared->config_dirty.load());
  EXPECT_FALSE(std::filesystem::exists(f.tmp.path() / "config.json"));
  f.shared->set_last_read(kKey, 1, 11, true);
  EXPECT_FALSE(f.shared->config_dirty.load());
  auto saved = Config::parse(testing::read_file(f.tmp.path() / "config.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->last_read.at(kKey).at(1), 11);
}

TEST(ConfigSaveTask, SavesWhenDirtyAndEndsWithTheEngine) {
  Fixture f;
  f.shared->config.lock()->display_name = "Saved";
  f.shared->config_dirty = true;
  bool ended = false;
  asio::co_spawn(f.io, lib::config_save_task(f.shared, std::chrono::milliseconds(20)),
                 [&](std::exception_ptr) { ended = true; });
  f.io.run_for(std::chrono::milliseconds(100));
  EXPECT_NE(testing::read_file(f.tmp.path() / "config.json").find("\"Saved\""), std::string::npos);
  EXPECT_FALSE(f.shared->config_dirty.load());
  f.shared.reset();
  f.io.run_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tovra::enginetest
