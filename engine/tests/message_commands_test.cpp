// The message and channel commands of an engine whose server session is a
// queue the test reads: what each command queues and how the answers land.
#include <gtest/gtest.h>

#include "engine/history.h"
#include "engine/send_message_task.h"
#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

const std::string kKey = "server-key";
constexpr std::int64_t kChannel = 7;
constexpr std::int64_t kDm = 9;

// A started engine with one server in its state; its session is a queue
// that the test serves by hand (or no session at all).
struct Bench {
  // The folder is declared before the engine, so it is there when the engine starts and is removed
  // only after the engine is gone.
  TempDir tmp;
  Engine engine = start_engine(test_options(tmp.path()));
  // Stays null in a bench without a session, so taken() may be called only on a bench that has
  // one.
  std::shared_ptr<CommandQueue> queue;
  // Nothing ever puts a connection in this slot. The session therefore takes requests into its
  // queue but counts as not connected, which is what the React test relies on.
  std::shared_ptr<ConnectionSlot> slot = std::make_shared<ConnectionSlot>();

  explicit Bench(bool with_session = true) {
    {
      // The block gives the state lock back before the session is set up under its own mutex.
      auto st = engine.record()->state.write();
      auto& s = st->servers.emplace_back(kKey, "Club", "127.0.0.1:1");
      s.dms.push_back(Dm{kDm, "friend", std::nullopt, std::nullopt});
    }
    if (!with_session) return;
    queue = std::make_shared<CommandQueue>(std::make_shared<lib::Wake>(engine.record()->executor));
    std::lock_guard lock(engine.record()->sessions_mu);
    engine.record()->sessions.insert_or_assign(kKey, SessionHandle(kKey, queue, slot, engine.record()->executor));
  }

  // Every request queued so far, with its reply slot.
  std::vector<SessionCommand::Request> taken() {
    // try_pop does not wait, so this sees just what is queued at the moment of the call. A queued
    // command that is not a Request would make std::get throw and fail the test.
    std::vector<SessionCommand::Request> out;
    while (auto c = queue->try_pop()) out.push_back(std::move(std::get<SessionCommand::Request>(c->value)));
    return out;
  }
  template <class F>
  auto read(F f) {
    // The lock is held while f runs, so f must not call anything that takes the state's write
    // lock. The server has to exist, as the lookup is dereferenced without a check.
    auto st = engine.record()->state.read();
    return f(*st, *st->find_server(kKey));
  }
  const state::ChannelView& view(std::int64_t channel) {
    return *engine.record()->state.read()->find_server(kKey)->find_view(channel);
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : engine.record()->state.read()->notices) out.push_back(n.text);
    return out;
  }
};

Message message(std::int64_t id, std::int64_t channel = kChannel) {
  Message m;
  m.id = id;
  m.channel_id = channel;
  m.author = "someone";
  return m;
}

TEST(SendMessage, EchoNonceAndRequest) {
  Bench b;
  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
  // ASCII.
  b.engine.send_message(kKey, kChannel, " \t\u3000 ", std::nullopt, {});  // only white space: nothing
  EXPECT_TRUE(b.taken().empty());
  // Not even an empty view is created for a message that is dropped.
  EXPECT_FALSE(b.read([](auto&, auto& s) { return s.find_view(kChannel) != nullptr; }));

  // The no-break space in front and the plain space behind are both trimmed; the request and the
  // echo must carry the same trimmed text.
  b.engine.send_message(kKey, kChannel, "\u00a0hi there ", 41, {});
  b.engine.send_message(kKey, kChannel, "again", std::nullopt, {});
  auto sent = b.taken();  // queued on the caller's thread, in order
  ASSERT_EQ(sent.size(), 2u);
  const auto& first = std::get<req::SendMessage>(sent[0].req);
  EXPECT_EQ(first.channel_id, kChannel);
  EXPECT_EQ(first.content, "hi there");
  EXPECT_EQ(first.reply_to, 41);
  EXPECT_TRUE(first.attachments.empty());
  const auto& pending = b.view(kChannel).pending;
  ASSERT_EQ(pending.size(), 2u);
  // The nonce is what links a request to its echo, so it has to be equal in the two and different
  // from one message to the next.
  EXPECT_EQ(pending[0].nonce, first.nonce);
  EXPECT_EQ(pending[0].nonce.size(), 12u);
  EXPECT_NE(pending[0].nonce, pending[1].nonce);
  EXPECT_EQ(pending[0].text, "hi there");
  EXPECT_EQ(pending[0].reply_to, 41);

  // A refusal becomes the echo's failure; another answer changes nothing.
  sent[0].reply->send(ev::Error{ErrorCode::RateLimited, "You're sending messages too fast."});
  // An ok is not what removes the echo, so the second message stays pending after its answer.
  sent[1].reply->send(ev::Ok{});
  ASSERT_TRUE(eventually([&] { return b.view(kChannel).pending[0].failure.has_value(); }));
  EXPECT_EQ(*b.view(kChannel).pending[0].failure, "You're sending messages too fast.");
  // That something does not happen cannot be polled for, so the answer gets a fixed time to do its
  // work before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(b.view(kChannel).pending[1].failure);
  EXPECT_TRUE(b.notices().empty());

  // Of the two echoes only the one with this nonce goes, which leaves one.
  b.engine.discard_pending(kKey, kChannel, b.view(kChannel).pending[0].nonce);
  EXPECT_EQ(b.view(kChannel).pending.size(), 1u);
  b.engine.discard_pending(kKey, 404, "x");  // no view: nothing
  b.engine.discard_pending("unknown", kChannel, "x");
}

// With no session to take the request, the echo is still added, and it shows neither an upload
// status nor a failure.
TEST(SendMessage, WithoutSessionTheEchoStays) {
  Bench b(false);
  b.engine.send_message(kKey, kChannel, "hi", std::nullopt, {});
  const auto& p = b.view(kChannel).pending;
  ASSERT_EQ(p.size(), 1u);
  EXPECT_FALSE(p[0].status);
  EXPECT_FALSE(p[0].failure);
  b.engine.send_message("unknown", kChannel, "hi", std::nullopt, {});  // no echo, no failure
}

TEST(SendMessage, FilesShareTheirBytesWithTheEcho) {
  Bench b(false);
  // White space alone would be dropped, but with a file the message is kept and its text is
  // trimmed to nothing.
  b.engine.send_message(kKey, kChannel, "   ", std::nullopt, {OutgoingFile{"a.png", Bytes{1, 2, 3}}});
  const auto& p = b.view(kChannel).pending;
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].text, "");
  EXPECT_EQ(p[0].status, "Uploading…");
  ASSERT_EQ(p[0].attachments.size(), 1u);
  EXPECT_EQ(p[0].attachments[0].name, "a.png");
  EXPECT_EQ(*p[0].attachments[0].bytes, (Bytes{1, 2, 3}));
}

// update_pending overwrites the status with whatever it is given, so nullopt clears it, but it
// touches the failure only when one is given. It returns whether the echo was found.
TEST(UpdatePending, StatusAlwaysFailureWhenGiven) {
  state::SharedState st;
  auto& s = st.servers.emplace_back(kKey, "Club", "");
  s.view(kChannel).pending.push_back(state::PendingMessage{{}, "n1", "", {}, {}, "Uploading…", 0});
  EXPECT_TRUE(st.update_pending(kKey, kChannel, "n1", "Uploading 1 of 2…", std::nullopt));
  EXPECT_EQ(s.view(kChannel).pending[0].status, "Uploading 1 of 2…");
  // One call both clears the upload status and records the failure, so an echo does not go on
  // showing progress after it has failed.
  EXPECT_TRUE(st.update_pending(kKey, kChannel, "n1", std::nullopt, "Couldn't upload b.png: too big"));
  EXPECT_TRUE(st.update_pending(kKey, kChannel, "n1", std::nullopt, std::nullopt));  // failure kept
  EXPECT_FALSE(s.view(kChannel).pending[0].status);
  EXPECT_EQ(s.view(kChannel).pending[0].failure, "Couldn't upload b.png: too big");
  // An unknown nonce and an unknown server both give false.
  EXPECT_FALSE(st.update_pending(kKey, kChannel, "other", "x", std::nullopt));
  EXPECT_FALSE(st.update_pending("unknown", kChannel, "n1", "x", std::nullopt));
}

TEST(FetchHistory, OneFetchPerChannelAtATime) {
  Bench b;
  b.engine.fetch_history(kKey, kChannel, false);
  b.engine.fetch_history(kKey, kChannel, false);
  // The loading flag belongs to the channel and not to a direction, so a fetch for older messages
  // is dropped as well while the newest page is on its way.
  b.engine.fetch_history(kKey, kChannel, true);
  auto sent = b.taken();
  ASSERT_EQ(sent.size(), 1u);
  // The newest page is asked for with no upper bound and a limit of 50.
  EXPECT_EQ(std::get<req::FetchHistory>(sent[0].req), (req::FetchHistory{kChannel, std::nullopt, 50}));
  EXPECT_TRUE(b.view(kChannel).loading);

  // The page arrives newest first. Its lowest id, 20, is the bound the next older fetch has to
  // send.
  sent[0].reply->send(ev::History{kChannel, {message(30), message(20)}, false});
  ASSERT_TRUE(eventually([&] { return !b.view(kChannel).loading; }));
  b.engine.fetch_history(kKey, kChannel, true);  // older: before the oldest held
  sent = b.taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<req::FetchHistory>(sent[0].req).before, 20);

  // A lost reply also ends the fetch.
  sent.clear();
  // Clearing the vector destroyed the request together with its reply slot, unanswered. The
  // waiting side has to notice that and drop the flag, or the channel could never fetch again.
  ASSERT_TRUE(eventually([&] { return !b.view(kChannel).loading; }));
  b.engine.fetch_history(kKey, kChannel, true);
  EXPECT_EQ(b.taken().size(), 1u);
}

// A flag set here would never be cleared, since no answer can come, and would block each later
// fetch of the channel.
TEST(FetchHistory, WithoutSessionNothingStaysLoading) {
  Bench b(false);
  b.engine.fetch_history(kKey, kChannel, false);
  EXPECT_FALSE(b.view(kChannel).loading);
  b.engine.fetch_history("unknown", kChannel, false);
}

// Calls apply_history_answer directly, so each effect can be checked as soon as the call returns.
// Its bool argument tells whether the answer is for an older page.
TEST(HistoryAnswer, NewestReplacesOlderAdds) {
  Bench b(false);
  auto& shared = *b.engine.record();
  {
    // The block ends the write lock before the answer is applied, because that has to change the
    // same state.
    auto st = shared.state.write();
    auto& v = st->find_server(kKey)->view(kChannel);
    v.messages.upsert(message(5));  // deleted meanwhile: the newest page drops it
    v.messages.upsert(message(40));
    v.loading = true;
  }
  // The view held 5 and 40. The newest page brings 30 and 40 and replaces both, so 5 is gone and
  // the ids are 30 and 40.
  lib::apply_history_answer(shared, kKey, kChannel, false, ev::History{kChannel, {message(40), message(30)}, false});
  auto ids = [&] {
    std::vector<std::int64_t> out;
    for (const auto& m : b.view(kChannel).messages) out.push_back(m.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{30, 40}));
  EXPECT_TRUE(b.view(kChannel).live);
  EXPECT_FALSE(b.view(kChannel).loading);
  // An older page is merged: 10 is new, 30 is already held and stays single, which gives 10, 30
  // and 40. The true in the answer marks the history as complete.
  lib::apply_history_answer(shared, kKey, kChannel, true, ev::History{kChannel, {message(10), message(30)}, true});
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{10, 30, 40}));
  EXPECT_TRUE(b.view(kChannel).complete);

  // Not on screen: no read mark.
  EXPECT_FALSE(shared.config.last_read.contains(kKey));
  // On screen, window active: the newest counts read; a DM's mark is saved.
  b.engine.view_channel(kKey, kDm);
  // The channel is on screen and the window counts as active, so the read mark moves to 77, the
  // newest id of the page.
  lib::apply_history_answer(shared, kKey, kDm, false, ev::History{kDm, {message(77, kDm)}, true});
  EXPECT_EQ(shared.config.last_read.at(kKey).at(kDm), 77);
  EXPECT_NE(testing::read_file(b.tmp.path() / "config.json").find("77"), std::string::npos);
  // In the background: none.
  shared.active = false;
  // Message 78 is newer than the mark, yet the mark has to stay at 77 because nobody is looking at
  // the window.
  lib::apply_history_answer(shared, kKey, kDm, false, ev::History{kDm, {message(78, kDm)}, true});
  EXPECT_EQ(shared.config.last_read.at(kKey).at(kDm), 77);

  // A refusal: a notice, and the fetch is over.
  {
    auto st = shared.state.write();
    st->find_server(kKey)->view(kChannel).loading = true;
  }
  // The three messages already held stay as they are.
  lib::apply_history_answer(shared, kKey, kChannel, true, ev::Error{ErrorCode::RateLimited, "Slow down."});
  EXPECT_FALSE(b.view(kChannel).loading);
  EXPECT_EQ(b.notices(), std::vector<std::string>{"Slow down."});
  EXPECT_EQ(b.view(kChannel).messages.size(), 3u);
  lib::apply_history_answer(shared, "gone", kChannel, false, ev::History{});  // removed server: nothing
}

TEST(React, NeedsALiveConnection) {
  Bench b;
  // Unlike a message, a reaction is not queued for later: with an empty connection slot it gives a
  // notice and leaves the queue empty.
  b.engine.react(kKey, 5, "👍", true);  // a session, but between connections
  EXPECT_EQ(b.notices(), std::vector<std::string>{"Couldn't react: not connected to that server right now."});
  EXPECT_TRUE(b.taken().empty());
  Bench none(false);
  none.engine.react(kKey, 5, "👍", true);
  EXPECT_EQ(none.notices().size(), 1u);
}

TEST(ViewChannel, MarksFollowTheScreen) {
  Bench b(false);
  auto& shared = *b.engine.record();
  // Gives a channel the marks that viewing should settle: the first unread message is 100 and the
  // newest one held is 120.
  auto mark = [&](std::int64_t ch, bool unread, bool counted) {
    auto st = shared.state.write();
    auto& s = *st->find_server(kKey);
    if (unread) s.unread.insert(ch);
    if (counted) s.mentions[ch] = 2;
    s.first_unread[ch] = 100;
    s.view(ch).messages.upsert(message(120, ch));
  };
  mark(kChannel, true, true);
  b.engine.view_channel(kKey, kChannel);
  b.read([&](auto&, auto& s) {
    EXPECT_FALSE(s.unread.contains(kChannel));
    EXPECT_FALSE(s.mentions.contains(kChannel));
    EXPECT_TRUE(s.first_unread.contains(kChannel));  // the new-messages mark stays while shown
  });
  // The mark takes the newest id held, 120, and not the first unread one, 100.
  EXPECT_EQ(shared.config.last_read.at(kKey).at(kChannel), 120);
  EXPECT_TRUE(std::filesystem::exists(b.tmp.path() / "config.json"));  // saved at once

  // Window in the background: channel 8 is shown but keeps its marks;
  // leaving 7 drops its first-unread entry.
  shared.active = false;
  // No mentions are counted for this channel, only the unread mark and the first-unread entry.
  mark(8, true, false);
  b.engine.view_channel(kKey, 8);
  b.read([&](auto&, auto& s) {
    EXPECT_FALSE(s.first_unread.contains(kChannel));
    EXPECT_TRUE(s.unread.contains(8));
  });
  EXPECT_FALSE(shared.config.last_read.at(kKey).contains(8));
  // Left while still unread: its entry stays.
  b.engine.clear_view();
  b.read([&](auto&, auto& s) { EXPECT_TRUE(s.first_unread.contains(8)); });
  b.engine.clear_view();  // empty slot: nothing
  // viewed_channel has a mutex of its own, apart from the state lock.
  std::lock_guard lock(shared.viewed_channel_mu);
  EXPECT_FALSE(shared.viewed_channel);
}

}  // namespace
}  // namespace tovra::enginetest
