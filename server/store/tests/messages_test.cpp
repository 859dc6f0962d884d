/*
 * Checks posting, paging, reactions, attachments, editing and deletion of channel messages. The
 * fixture makes one channel per test, and post fills it with numbered messages whose ids serve as
 * paging cursors. Pages run from oldest to newest and say whether anything older remains. Failure
 * cases use raw SQL to plant bad rows or triggers, then check that bad rows are skipped and that a
 * failed write leaves the database as it was.
 */
#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

class MessagesTest : public StoreTest {
 protected:
  // The base set-up goes first because the next line already uses the store handle.
  void SetUp() override {
    StoreTest::SetUp();
    channel_ = db().create_channel("general", 0)->id;
  }
  // Posts n messages "m1".."mn" and gives their ids.
  std::vector<std::int64_t> post(int n) {
    // Numbering starts again at "m1" on each call, so two calls in one test give messages with
    // equal content but different ids.
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= n; ++i) {
      auto m = db().insert_message(channel_, "alice", "m" + std::to_string(i), std::nullopt, {});
      EXPECT_TRUE(m.ok());
      ids.push_back(m->id);
    }
    return ids;
  }
  // Keeps the order of the page, so comparisons check the order as well as the contents.
  static std::vector<std::string> contents(const HistoryPage& p) {
    std::vector<std::string> out;
    for (auto& m : p.messages) out.push_back(m.content);
    return out;
  }
  std::int64_t channel_ = 0;
};

TEST_F(MessagesTest, LimitIsClampedToOneAndHundred) {
  // 105 is more than the largest page, so none of the limits below can reach the oldest message
  // and complete stays false: 0 is raised to 1 and 500 is cut to 100.
  post(105);
  struct Case {
    std::uint32_t limit;
    std::size_t size;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{37, 37}, Case{100, 100}, Case{500, 100}}) {
    auto page = db().fetch_history(channel_, std::nullopt, c.limit);
    EXPECT_EQ(page.messages.size(), c.size) << c.limit;
    EXPECT_FALSE(page.complete) << c.limit;
    EXPECT_EQ(page.messages.back().content, "m105") << c.limit;  // ends with the newest
  }
}

TEST_F(MessagesTest, CompleteFlagComesFromOneExtraRow) {
  auto ids = post(6);
  // Exactly 5 older than the 6th: all of them, complete.
  auto page = db().fetch_history(channel_, ids[5], 5);
  EXPECT_EQ(contents(page), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
  EXPECT_TRUE(page.complete);
  // Six: the newest five, not complete; paging back gives the rest, no overlap.
  page = db().fetch_history(channel_, std::nullopt, 5);
  EXPECT_EQ(contents(page), (std::vector<std::string>{"m2", "m3", "m4", "m5", "m6"}));
  EXPECT_FALSE(page.complete);
  // The cursor is exclusive: passing the id of "m2", the oldest on the last page, gives "m1"
  // alone.
  page = db().fetch_history(channel_, page.messages.front().id, 5);
  EXPECT_EQ(contents(page), (std::vector<std::string>{"m1"}));
  EXPECT_TRUE(page.complete);
  // An unknown channel is no error; it reads as an empty, complete history.
  page = db().fetch_history(12345, std::nullopt, 50);
  EXPECT_TRUE(page.messages.empty());
  EXPECT_TRUE(page.complete);
}

TEST_F(MessagesTest, RowWithWrongColumnTypeIsSkippedNotCoerced) {
  post(3);
  raw().exec("UPDATE messages SET author = X'616c696365' WHERE content = 'm2'");  // a blob
  raw().exec("UPDATE messages SET created_at = 'yesterday' WHERE content = 'm3'");
  raw().exec("UPDATE messages SET content = CAST(X'c328' AS TEXT) WHERE content = 'm1'");  // not UTF-8
  // A readable message posted after the damage shows that bad rows are dropped one by one without
  // spoiling the page.
  auto ids = post(1);
  auto page = db().fetch_history(channel_, std::nullopt, 10);
  EXPECT_EQ(contents(page), (std::vector<std::string>{"m1"}));
  EXPECT_TRUE(page.complete);
  // This id belongs to the damaged "m3", posted just before, so the single read skips bad rows as
  // the page does.
  EXPECT_EQ(db().get_message(ids[0] - 1), std::nullopt);
}

TEST_F(MessagesTest, ReactionsGroupByFirstUseAndUsersInOrder) {
  auto id = post(1)[0];
  // The two strings differ by the variation selector U+FE0F. They may look alike but must stay
  // separate reactions, so no normalising may happen on the way in.
  const std::string plain = "\u2764";
  const std::string with_selector = "\u2764\uFE0F";
  ASSERT_TRUE(db().set_reaction(id, plain, "carol", true).ok());
  set_now(now() + 1);
  ASSERT_TRUE(db().set_reaction(id, with_selector, "dan", true).ok());
  set_now(now() + 1);
  ASSERT_TRUE(db().set_reaction(id, plain, "alice", true).ok());
  set_now(now() + 1);
  ASSERT_TRUE(db().set_reaction(id, plain, "bob", true).ok());
  ASSERT_TRUE(db().set_reaction(id, plain, "carol", true).ok());  // repeated: keeps the first time
  auto m = db().get_message(id);
  ASSERT_TRUE(m.has_value());
  // Groups are ordered by their earliest use: the plain heart at T comes before the other at T+1,
  // although it also gained users later. Carol stays first because repeating her reaction did not
  // renew its time.
  EXPECT_EQ(m->reactions, (std::vector<Reaction>{{plain, {"carol", "alice", "bob"}}, {with_selector, {"dan"}}}));
  EXPECT_EQ(db().count_distinct_reactions(id), 2u);
  ASSERT_TRUE(db().set_reaction(id, with_selector, "dan", false).ok());
  // Removing a reaction that is already gone succeeds and changes nothing.
  ASSERT_TRUE(db().set_reaction(id, with_selector, "dan", false).ok());
  EXPECT_EQ(db().count_distinct_reactions(id), 1u);
  // The page loads the same grouping.
  EXPECT_EQ(db().fetch_history(channel_, std::nullopt, 10).messages.at(0).reactions, db().get_message(id)->reactions);
}

TEST_F(MessagesTest, AttachmentsLinkOnceInUploadOrder) {
  add_file("f-first");
  set_now(now() + 1);
  add_file("f-second");
  add_file("f-taken");
  auto earlier = db().insert_message(channel_, "alice", "x", std::nullopt, {"f-taken"});
  // The list is out of upload order, repeats one id, and names a file already linked elsewhere and
  // one that does not exist. The last two are passed over without failing the message.
  auto m = db().insert_message(channel_, "alice", "y", 7, {"f-second", "f-first", "f-second", "f-taken", "unknown"});
  ASSERT_TRUE(m.ok()) << m.message();
  std::vector<std::string> ids;
  for (auto& a : m->attachments) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f-first", "f-second"}));
  EXPECT_EQ(m->attachments[0], (Attachment{"f-first", "f-first.png", "image/png", 10, 4, 3}));
  // No message 7 exists in this test, so the reply target is stored without being checked.
  EXPECT_EQ(m->reply_to, 7);
  EXPECT_EQ(m->created_at, now());
  EXPECT_EQ(*db().get_message(m->id), *m);
  EXPECT_EQ(db().get_message(earlier->id)->attachments.size(), 1u);
}

TEST_F(MessagesTest, FailedAttachmentLinkLeavesNoMessage) {
  add_file("f1");
  add_file("f2");
  // The trigger refuses to link f2, which fails the call after the message row is already needed
  // for the link. The equal dumps below require the message and any link to f1 to be rolled back
  // together.
  raw().exec("CREATE TRIGGER no_f2 BEFORE UPDATE ON files WHEN OLD.id = 'f2' BEGIN SELECT RAISE(ABORT, 'no'); END");
  const std::string before = raw().dump();
  auto m = db().insert_message(channel_, "alice", "x", std::nullopt, {"f1", "f2"});
  EXPECT_FALSE(m.ok());
  EXPECT_EQ(raw().dump(), before);
}

TEST_F(MessagesTest, EditAndDelete) {
  add_file("f1");
  auto m = db().insert_message(channel_, "alice", "old", std::nullopt, {"f1"});
  ASSERT_TRUE(db().set_reaction(m->id, "x", "bob", true).ok());
  set_now(now() + 9);
  auto edited = db().edit_message(m->id, "new");
  ASSERT_TRUE(edited.ok());
  ASSERT_TRUE(edited->has_value());
  EXPECT_EQ((*edited)->content, "new");
  EXPECT_EQ((*edited)->edited_at, now());
  EXPECT_EQ((*edited)->created_at, now() - 9);
  // An unknown id gives an ok result holding nullopt, not an error.
  EXPECT_EQ(*db().edit_message(999, "x"), std::nullopt);

  auto gone = db().delete_message(m->id);
  ASSERT_TRUE(gone.ok());
  // Deletion hands back the ids of the attached files, whose rows it has removed along with the
  // reactions.
  EXPECT_EQ(*gone, (std::vector<std::string>{"f1"}));
  // The two counts are joined as text, so "0" and "0" make "00".
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM reactions") + raw().one("SELECT COUNT(*) FROM files"), "00");
  auto unknown = db().delete_message(999);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
}

TEST_F(MessagesTest, MessageIdsAreNeverReused) {
  auto ids = post(2);
  // Deleting the newest row is the telling case: SQLite would by default give the next row the
  // highest remaining id plus one, which is this same id.
  ASSERT_TRUE(db().delete_message(ids[1]).ok());
  EXPECT_GT(post(1)[0], ids[1]);
}

}  // namespace
}  // namespace tovra::db::testing
