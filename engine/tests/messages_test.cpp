// Messages, unread marks and history between two engines on the built
// tovra-server on loopback.
#include <gtest/gtest.h>

#include <latch>

#include "engine_fixture.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::enginetest {
namespace {

// An engine in its own folder, under a display name, joined by `link`.
struct Member {
  // The engine is built from this folder in the constructor's initializer list, so the folder has
  // to be declared first.
  TempDir tmp;
  Engine engine;
  std::string key;

  // Returns once the engine is connected, so tests can go straight to channels and messages. A
  // failed join is recorded as a test failure and leaves the key empty; it does not stop the test
  // by itself.
  Member(const std::string& name, const std::string& link) : engine(make(tmp, name)) {
    auto k = engine.join(link);
    EXPECT_TRUE(k.ok()) << (k.ok() ? "" : k.message());
    if (k) key = *k;
    EXPECT_TRUE(eventually([&] { return is(status_of(engine, key), state::ConnState::Connected); }))
        << status_of(engine, key).error;
  }
  // The display name is saved to the config before the engine starts, so the engine finds it when
  // it loads the folder. The function is static because it runs while the member object is still
  // being built.
  static Engine make(TempDir& tmp, const std::string& name) {
    Config c;
    c.display_name = name;
    EXPECT_TRUE(Config::save(tmp.path(), c));
    return start_engine(test_options(tmp.path()));
  }
  // Looks the id up by name, because the server chooses the ids. A missing name is recorded as a
  // failure and gives 0, since ASSERT macros cannot be used in a function that returns a value.
  std::int64_t channel(const std::string& name) {
    auto st = engine.record()->state.read();
    for (const auto& c : st->find_server(key)->channels)
      if (c.name == name) return c.id;
    ADD_FAILURE() << "no channel " << name;
    return 0;
  }
  // Runs `f` on the server's state under the read lock.
  template <class F>
  auto read(F f) {
    auto st = engine.record()->state.read();
    return f(*st, *st->find_server(key));
  }
};

// Keeps both "tovra-net" threads of an engine busy, so nothing the network
// brings is applied until let_go().
class RuntimeHold {
 public:
  // Posts one blocking task for each thread and returns only when both are inside. Had one thread
  // stayed free, it could still apply what the network brings. Both tasks wait on the same
  // release, hence the shared future.
  explicit RuntimeHold(const asio::any_io_executor& executor) : released_(release_.get_future().share()) {
    for (int i = 0; i < 2; ++i)
      asio::post(executor, [this, f = released_] {
        // Counting down is the task's last use of the object: from here on it waits on its own
        // copy of the future, so the hold may be destroyed as soon as it has let go.
        inside_.count_down();
        f.wait();
      });
    inside_.wait();
  }
  ~RuntimeHold() { let_go(); }
  void let_go() {
    // A promise can be set only once and a second set_value throws, so the flag lets the
    // destructor follow an explicit call.
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  // Has to stay above released_, which is initialized from this promise's future.
  std::promise<void> release_;
  std::shared_future<void> released_;
  // The count must match the number of tasks the constructor posts, or its wait would end too
  // early or never.
  std::latch inside_{2};
  bool done_ = false;
};

// A view that does not exist yet counts as zero, so this can be polled before the first message
// has arrived.
std::size_t count_content(const state::ChannelView* v, const std::string& text) {
  if (!v) return 0;
  return static_cast<std::size_t>(
      std::count_if(v->messages.begin(), v->messages.end(), [&](const Message& m) { return m.content == text; }));
}

TEST(Messages, PendingEchoThenOnceAndAMentionElsewhere) {
  ServerProcess server;
  Member a("Alice", server.owner_link());
  Member b("Bea", server.invite_link());
  const std::int64_t general = a.channel("general");
  ASSERT_TRUE(eventually([&] { return b.read([](auto&, auto& s) { return s.members.size() == 2; }); }));
  const std::string text = "hello @Bea, look";
  {
    // With the network threads held, the server's copy cannot replace the echo before the checks
    // below have seen it. The end of the block lets the threads go again.
    RuntimeHold hold(a.engine.record()->executor);
    a.engine.send_message(a.key, general, "  " + text + "\n", std::nullopt, {});
    a.read([&](auto&, auto& s) {
      const auto* v = s.find_view(general);
      ASSERT_TRUE(v);
      ASSERT_EQ(v->pending.size(), 1u);
      EXPECT_EQ(v->pending[0].text, text);
      EXPECT_EQ(v->pending[0].nonce.size(), 12u);
      EXPECT_FALSE(v->pending[0].status);
      EXPECT_FALSE(v->pending[0].failure);
      EXPECT_GT(v->pending[0].created_at, 0);
      EXPECT_TRUE(v->messages.empty());
    });
  }
  // The echo has to disappear when the server's copy arrives, and the next check makes sure that
  // the text is then there exactly once and not zero or two times.
  ASSERT_TRUE(eventually([&] { return a.read([&](auto&, auto& s) { return s.find_view(general)->pending.empty(); }); }));
  a.read([&](auto&, auto& s) { EXPECT_EQ(count_content(s.find_view(general), text), 1u); });
  // The own message counts read at once.
  ASSERT_TRUE(eventually([&] {
    // The read marks are in the config, which is guarded by its own mutex. Indexing adds an empty
    // entry when the server has none yet, so the lookup below is valid from the first poll.
    std::lock_guard lock(a.engine.record()->config_mu);
    auto& marks = a.engine.record()->config.last_read[a.key];
    return marks.contains(general) && marks.at(general) > 0;
  }));

  ASSERT_TRUE(eventually([&] { return b.read([&](auto&, auto& s) { return count_content(s.find_view(general), text) == 1; }); }));
  b.read([&](auto& st, auto& s) {
    EXPECT_TRUE(s.unread.contains(general));
    // The message is the first one Bea has not read and also the newest she holds, so both ids are
    // equal.
    EXPECT_EQ(s.first_unread.at(general), s.find_view(general)->messages.newest_id());
    EXPECT_EQ(s.mentions.at(general), 1u);
    ASSERT_FALSE(st.notices.empty());
    EXPECT_EQ(st.notices.back().text, "Alice mentioned you in #general: " + text);
  });

  // Opening the channel clears B's marks and records the message read.
  b.engine.view_channel(b.key, general);
  b.read([&](auto&, auto& s) {
    EXPECT_FALSE(s.unread.contains(general));
    EXPECT_FALSE(s.mentions.contains(general));
  });
  b.engine.clear_view();
  // The first-unread entry outlives the opening of the channel and goes only when the view is
  // left.
  b.read([&](auto&, auto& s) { EXPECT_FALSE(s.first_unread.contains(general)); });
}

TEST(Messages, HistoryPagesUntilComplete) {
  ServerProcess server;
  Member a("Alice", server.owner_link());
  const std::int64_t channel = a.channel("links-and-clips");
  {
    // The rows go straight into the server's database, so no engine is told about them and they
    // can reach the client only through history fetches. One transaction makes all 120 appear
    // together.
    testing::SqlPeek db(server.data() / "tovra.db");
    std::string sql = "BEGIN;";
    for (int i = 1; i <= 120; ++i)
      sql += "INSERT INTO messages (channel_id, author, content, created_at) VALUES (" + std::to_string(channel) +
             ", 'someone', 'm" + std::to_string(i) + "', " + std::to_string(1000 + i) + ");";
    db.exec(sql + "COMMIT;");
  }
  auto view_of = [&](auto f) { return a.read([&](auto&, auto& s) { return f(s.find_view(channel)); }); };
  // fetch_history sets the loading flag before it returns, so this cannot take the state from
  // before the fetch for a finished one. The null check covers a channel that has no view yet.
  auto settled = [&] { return eventually([&] { return view_of([](auto* v) { return v && !v->loading; }); }); };

  a.engine.fetch_history(a.key, channel, false);
  ASSERT_TRUE(settled());
  view_of([](auto* v) {
    // The first page is the newest 50 of the 120, which is m71 to m120.
    EXPECT_EQ(v->messages.size(), 50u);
    EXPECT_TRUE(v->live);
    EXPECT_FALSE(v->complete);
    EXPECT_EQ(v->messages.messages().back().content, "m120");
    EXPECT_EQ(v->messages.messages().front().content, "m71");
  });
  std::vector<std::size_t> sizes;
  // The first older page brings the total to 100, and the second has only 20 left to bring, which
  // makes 120 and completes the history. The bound of 5 ends the loop even if completion is never
  // reported.
  for (int page = 0; page < 5; ++page) {
    if (view_of([](auto* v) { return v->complete; })) break;
    a.engine.fetch_history(a.key, channel, true);
    ASSERT_TRUE(settled());
    sizes.push_back(view_of([](auto* v) { return v->messages.size(); }));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 120}));
  view_of([](auto* v) {
    EXPECT_TRUE(v->complete);
    EXPECT_EQ(v->messages.messages().front().content, "m1");
    EXPECT_TRUE(std::is_sorted(v->messages.begin(), v->messages.end(),
                               [](const Message& x, const Message& y) { return x.id < y.id; }));
  });
  // Complete: an older page is not asked for.
  a.engine.fetch_history(a.key, channel, true);
  // A fetch that went out would have set the flag at once, so its absence right after the call
  // shows that nothing was asked.
  EXPECT_FALSE(view_of([](auto* v) { return v->loading; }));
}

TEST(Messages, RefusedFetchThenANewOne) {
  ServerProcess server;
  Member a("Alice", server.owner_link());
  const std::int64_t missing = 987654;
  // Finds the refusal's notice by its text and gives its id, so that a later notice with the same
  // text can be told from the first.
  auto refusal = [&]() -> std::optional<std::uint64_t> {
    return a.read([](auto& st, auto&) -> std::optional<std::uint64_t> {
      for (const auto& n : st.notices)
        if (n.text == "No such channel." && n.error) return n.id;
      return std::nullopt;
    });
  };
  a.engine.fetch_history(a.key, missing, false);
  ASSERT_TRUE(eventually([&] { return refusal().has_value(); }));
  const auto first = *refusal();
  // The second fetch would be dropped while the first still counts as loading, so the flag has to
  // be gone before it is sent.
  ASSERT_TRUE(eventually([&] { return a.read([&](auto&, auto& s) { return !s.find_view(missing)->loading; }); }));
  a.engine.fetch_history(a.key, missing, false);  // goes out again: a second refusal replaces the first notice
  // An empty optional compares less than any value, so this stays false both while no notice is
  // there and while the old one is. It turns true only for a higher id.
  ASSERT_TRUE(eventually([&] { return refusal() > first; }));
}

}  // namespace
}  // namespace tovra::enginetest
