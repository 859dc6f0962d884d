/*
 * Checks the state that the engine's threads share, from its plain lookups up to its lock. The
 * lookup tests merge what several servers say about one person or channel into a single answer.
 * The notice tests fix which entry leaves a full list, and the pending queue tests fix what
 * happens when texts arrive faster than they are taken. The last test runs real threads against
 * the lock to pin the order in which readers and a writer get in.
 */
#include "engine/state/shared_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovra::state {
namespace {

Member member(const std::string& id, const std::string& name) {
  Member m;
  m.user_id = id;
  m.name = name;
  return m;
}

// u1 is known only to the second server, while u2 is on both and unnamed on the first, so a lookup
// that skipped unnamed members would wrongly answer "Later".
SharedState two_servers() {
  SharedState st;
  st.servers.emplace_back("s1", "One", "a:1");
  st.servers.emplace_back("s2", "Two", "b:1");
  st.servers[1].members.emplace("u1", member("u1", "Uma"));
  st.servers[0].members.emplace("u2", member("u2", ""));
  st.servers[1].members.emplace("u2", member("u2", "Later"));
  return st;
}

TEST(SharedState, FindServerAndNameAnywhere) {
  SharedState st = two_servers();
  ASSERT_NE(st.find_server("s2"), nullptr);
  EXPECT_EQ(st.find_server("s2")->name, "Two");
  EXPECT_EQ(st.find_server("s3"), nullptr);
  EXPECT_EQ(st.name_anywhere("u1"), "Uma");
  EXPECT_EQ(st.name_anywhere("u2"), "user-u2");  // the first server where a member, even unnamed
  EXPECT_EQ(st.name_anywhere("u9"), "Someone");
}

TEST(SharedState, IsMuted) {
  SharedState st = two_servers();
  st.muted_servers.insert("s1");
  // A channel mute is keyed by server and channel together, so channel 5 stays audible on s3,
  // whereas muting s1 covers any channel number, such as 77.
  st.muted_channels.insert({"s2", 5});
  EXPECT_TRUE(st.is_muted("s1", 77));
  EXPECT_TRUE(st.is_muted("s2", 5));
  EXPECT_FALSE(st.is_muted("s2", 6));
  EXPECT_FALSE(st.is_muted("s3", 5));
}

// When servers disagree, the strongest relation wins whatever their order: Blocked, then Friend,
// then Incoming, then Outgoing. A person nobody lists gives nullopt.
TEST(SharedState, RelationWithAndList) {
  SharedState st = two_servers();
  st.servers[0].relations = {{"a", RelationKind::Outgoing}, {"b", RelationKind::Incoming}, {"c", RelationKind::Friend}};
  st.servers[1].relations = {{"a", RelationKind::Incoming}, {"b", RelationKind::Friend}, {"d", RelationKind::Blocked},
                             {"c", RelationKind::Outgoing}};
  st.blocked.insert("e");
  st.blocked.insert("a");
  EXPECT_EQ(st.relation_with("a"), RelationKind::Blocked);  // the local block wins
  EXPECT_EQ(st.relation_with("b"), RelationKind::Friend);
  EXPECT_EQ(st.relation_with("c"), RelationKind::Friend);
  EXPECT_EQ(st.relation_with("d"), RelationKind::Blocked);
  EXPECT_EQ(st.relation_with("e"), RelationKind::Blocked);
  EXPECT_EQ(st.relation_with("z"), std::nullopt);
  st.servers[0].relations["f"] = RelationKind::Outgoing;
  st.servers[1].relations["f"] = RelationKind::Incoming;
  EXPECT_EQ(st.relation_with("f"), RelationKind::Incoming);

  // The list holds one merged entry per person, sorted by id, and includes e, who appears only in
  // the local block set.
  const std::vector<std::pair<std::string, RelationKind>> want = {
      {"a", RelationKind::Blocked}, {"b", RelationKind::Friend},  {"c", RelationKind::Friend},
      {"d", RelationKind::Blocked}, {"e", RelationKind::Blocked}, {"f", RelationKind::Incoming}};
  EXPECT_EQ(st.relations_list(), want);
}

std::vector<std::string> texts(const SharedState& st) {
  std::vector<std::string> out;
  for (const Notice& n : st.notices) out.push_back(n.text);
  return out;
}

TEST(SharedState, PushNoticeTrimsOldestInformationFirst) {
  SharedState st;
  // Notices 1, 4 and 6 are errors, and eight is the limit. The ninth push therefore removes n0,
  // and the tenth removes n2, passing over the older n1 because it is an error.
  for (int i = 0; i < 8; ++i) st.push_notice("n" + std::to_string(i), i == 1 || i == 4 || i == 6);
  st.push_notice("ninth", false);
  EXPECT_EQ(texts(st), (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "ninth"}));
  st.push_notice("tenth", false);
  EXPECT_EQ(texts(st), (std::vector<std::string>{"n1", "n3", "n4", "n5", "n6", "n7", "ninth", "tenth"}));
  // Ids count pushes from 0 and trimming doesn't reuse them, so the tenth notice has id 9 although
  // only eight remain.
  EXPECT_EQ(st.notices.back().id, 9u);
  EXPECT_GE(st.notices.back().added, st.notices.front().added);
}

TEST(SharedState, RepeatedErrorKeepsOneCopyAtTheEnd) {
  SharedState st;
  st.push_notice("boom", true);
  st.push_notice("info", false);
  st.push_notice("boom", false);  // an information notice with the same text stays
  st.push_notice("boom", true);
  EXPECT_EQ(texts(st), (std::vector<std::string>{"info", "boom", "boom"}));
  EXPECT_FALSE(st.notices[1].error);
  EXPECT_TRUE(st.notices[2].error);
  // The repeat is a new notice with the fourth id, not the first one moved to the end.
  EXPECT_EQ(st.notices[2].id, 3u);
}

TEST(SharedState, AllErrorsDropTheNewInformationAtOnce) {
  SharedState st;
  for (int i = 0; i < 8; ++i) st.push_notice("e" + std::to_string(i), true);
  // With eight errors in the list, the new notice is itself the oldest information, so it is the
  // one trimmed.
  st.push_notice("info", false);
  EXPECT_EQ(st.notices.size(), 8u);
  EXPECT_EQ(st.notices.front().text, "e0");
  EXPECT_EQ(st.notices.back().text, "e7");
  st.push_notice("e8", true);  // a ninth error drops the oldest
  EXPECT_EQ(st.notices.front().text, "e1");
  EXPECT_EQ(st.notices.back().text, "e8");
}

TEST(PendingNotices, TwentyWaitAtMost) {
  // This queue is shared by the whole process, so leftovers from earlier tests are drained first.
  lib::take_queued_notices();
  for (int i = 0; i < 21; ++i) lib::queue_notice("t" + std::to_string(i));
  auto taken = lib::take_queued_notices();
  ASSERT_EQ(taken.size(), 20u);
  // A full queue refuses the newest text and keeps the oldest: t20 is lost, not t0.
  EXPECT_EQ(taken.front(), "t0");
  EXPECT_EQ(taken.back(), "t19");
  EXPECT_TRUE(lib::take_queued_notices().empty());
  lib::queue_notice("again");
  EXPECT_EQ(lib::take_queued_notices(), std::vector<std::string>{"again"});
}

TEST(PendingNotices, ManyThreadsNeverExceedTheLimit) {
  lib::PendingNotices q;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // push reports whether the text was taken, so of the 200 attempts exactly 20 may return
      // true, however the threads interleave.
      for (int i = 0; i < 50; ++i) accepted += q.push("x") ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 20);
  EXPECT_EQ(q.take_all().size(), 20u);
}

// A writer that waits holds off new ordinary readers, yet a thread that
// already reads can read again (the recursive form) without deadlock.
TEST(SharedStateLock, WriterFairWithRecursiveRead) {
  SharedStateLock lock;
  std::atomic<bool> writer_done{false};
  std::atomic<bool> late_reader_in{false};
  std::thread writer;
  std::thread late_reader;
  {
    // Held until the end of this block, this read is what keeps the writer waiting.
    auto frame = lock.read();
    writer = std::thread([&] {
      auto w = lock.write();
      w->display_name = "written";
      writer_done = true;
    });
    // Wait until the writer is queued behind the frame's read.
    for (int i = 0; i < 60000 && !lock.writer_waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(lock.writer_waiting());
    EXPECT_FALSE(writer_done.load());
    late_reader = std::thread([&] {
      auto r = lock.read();
      late_reader_in = true;
      EXPECT_EQ(r->display_name, "written");  // it came in after the waiting writer
    });
    {
      auto again = lock.read_recursive();  // must not wait behind the writer
      EXPECT_EQ(again->display_name, "");
    }
    // Releasing the inner read must not let the writer in while the outer one is still held.
    EXPECT_FALSE(writer_done.load());
  }
  // The joins come after the block because the writer can finish only once the outer read is
  // released; joining inside would hang.
  writer.join();
  late_reader.join();
  EXPECT_TRUE(writer_done.load());
  EXPECT_TRUE(late_reader_in.load());
}

}  // namespace
}  // namespace tovra::state
