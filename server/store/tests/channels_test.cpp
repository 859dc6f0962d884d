/*
 * Pins down how the store numbers, lists, changes and deletes channels. Each test builds its state
 * through db() and uses raw() on the same database to plant rows that create_channel isn't asked
 * for here, or to look at tables directly. The delete tests cover both ends: everything belonging
 * to the channel goes and its file ids come back, or a failure undoes the whole step.
 */
#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using ChannelsTest = StoreTest;

// A new position is one above the highest of its kind, not the number of channels. Ids run from 1
// in creation order, so t1 is id 3.
TEST_F(ChannelsTest, PositionsCountPerKindAndKeepGaps) {
  EXPECT_EQ(db().create_channel("t0", 0)->position, 0);
  EXPECT_EQ(db().create_channel("v0", 1)->position, 0);
  EXPECT_EQ(db().create_channel("t1", 0)->position, 1);
  auto t2 = db().create_channel("t2", 0);
  EXPECT_EQ(t2->position, 2);
  ASSERT_TRUE(db().delete_channel(t2->id)->deleted);
  EXPECT_EQ(db().create_channel("t2b", 0)->position, 2);  // the top one went: 2 again
  ASSERT_TRUE(db().delete_channel(3)->deleted);           // t1 at position 1
  // Positions 0 and 2 are left, so the next is 3; counting the two channels would give 2 and
  // collide with t2b.
  EXPECT_EQ(db().create_channel("t3", 0)->position, 3);   // the gap stays
}

TEST_F(ChannelsTest, ListPutsTextBeforeVoiceThenPositionThenId) {
  auto v = db().create_channel("voice", 1);
  auto a = db().create_channel("a", 0);
  auto b = db().create_channel("b", 0);
  // Makes a and b tie on position, so only their ids can order them.
  raw().exec("UPDATE channels SET position = 0 WHERE name IN ('a', 'b')");
  // Kind 2 is a direct-message channel, which the list must leave out.
  raw().exec("INSERT INTO channels(kind, name, topic, position, created_at) VALUES (2, '', '', 0, 0)");
  raw().exec("INSERT INTO channels(kind, name, topic, position, created_at) VALUES (-3, 'neg', '', 9, 0)");
  // 5000000000 doesn't fit in 32 bits, so the row is unreadable and the list skips it instead of
  // showing a cut-off position.
  raw().exec("INSERT INTO channels(kind, name, topic, position, created_at) VALUES (0, 'huge', '', 5000000000, 0)");
  auto list = db().list_channels();
  std::vector<std::string> names;
  for (auto& c : list) names.push_back(c.name);
  // A negative stored kind sorts first and reads as text.
  EXPECT_EQ(names, (std::vector<std::string>{"neg", "a", "b", "voice"}));
  EXPECT_EQ(list[0].kind, ChannelKind::Text);
  EXPECT_EQ(list[3].kind, ChannelKind::Voice);
  EXPECT_EQ(db().get_channel(list[0].id)->kind, ChannelKind::Text);
}

TEST_F(ChannelsTest, LastMessageInListOnly) {
  auto ch = db().create_channel("general", 0);
  EXPECT_EQ(db().list_channels().at(0).last_message, std::nullopt);
  ASSERT_TRUE(db().insert_message(ch->id, "alice", "one", std::nullopt, {}).ok());
  auto m = db().insert_message(ch->id, "bob", "two", std::nullopt, {});
  auto listed = db().list_channels().at(0);
  EXPECT_EQ(listed.last_message, m->id);
  EXPECT_EQ(listed.last_from, "bob");
  auto got = db().get_channel(ch->id);
  ASSERT_TRUE(got.has_value());
  // The channel has two messages, yet both last-message fields are empty: only the list fills them
  // in.
  EXPECT_EQ(*got, (Channel{ch->id, ChannelKind::Text, "general", "", 0, std::nullopt, std::nullopt}));
}

TEST_F(ChannelsTest, DirectMessageChannelsAreInvisible) {
  raw().exec("INSERT INTO channels(kind, name, topic, position, created_at) VALUES (2, '', '', 0, 0)");
  // The row just inserted has the highest id.
  const std::int64_t dm = std::stoll(raw().one("SELECT MAX(id) FROM channels"));
  ASSERT_TRUE(db().insert_message(dm, "alice", "psst", std::nullopt, {}).ok());
  EXPECT_TRUE(db().list_channels().empty());
  EXPECT_EQ(db().get_channel(dm), std::nullopt);
  auto del = db().delete_channel(dm);
  ASSERT_TRUE(del.ok());
  // A direct-message channel is refused as "not deleted" rather than as an error, and its message
  // must survive, as the count below shows.
  EXPECT_FALSE(del->deleted);
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM messages"), "1");
}

TEST_F(ChannelsTest, UpdateChangesGivenFieldsAndReloads) {
  auto ch = db().create_channel("general", 0);
  auto up = db().update_channel(ch->id, std::nullopt, "news");
  ASSERT_TRUE(up.ok());
  EXPECT_EQ((*up)->name, "general");
  EXPECT_EQ((*up)->topic, "news");
  up = db().update_channel(ch->id, "lobby", std::nullopt);
  EXPECT_EQ((*up)->name, "lobby");
  EXPECT_EQ((*up)->topic, "news");
  // With no field given the call still succeeds and returns the channel as it stands.
  up = db().update_channel(ch->id, std::nullopt, std::nullopt);
  EXPECT_EQ((*up)->name, "lobby");
  up = db().update_channel(999, "x", "y");
  ASSERT_TRUE(up.ok());
  // Two layers: the result is ok because nothing failed, and the optional inside is empty because
  // no channel has that id.
  EXPECT_EQ(*up, std::nullopt);
}

TEST_F(ChannelsTest, DeleteReturnsExactlyTheChannelsFiles) {
  auto ch = db().create_channel("general", 0);
  auto other = db().create_channel("other", 0);
  add_file("f1");
  add_file("f2");
  add_file("f3");
  // Never attached to a message, so it belongs to no channel and must outlive the delete.
  add_file("pending");
  auto m1 = db().insert_message(ch->id, "alice", "a", std::nullopt, {"f1", "f2"});
  ASSERT_TRUE(db().set_reaction(m1->id, "👍", "bob", true).ok());
  ASSERT_TRUE(db().insert_message(other->id, "alice", "b", std::nullopt, {"f3"}).ok());
  auto del = db().delete_channel(ch->id);
  ASSERT_TRUE(del.ok());
  EXPECT_TRUE(del->deleted);
  // The test fixes which ids come back, not their order.
  std::sort(del->file_ids.begin(), del->file_ids.end());
  EXPECT_EQ(del->file_ids, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(raw().one("SELECT group_concat(id) FROM files ORDER BY id"), "f3,pending");
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM reactions"), "0");
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM messages"), "1");
  // The write-ahead log is cut to zero bytes, so the deleted text doesn't linger there.
  EXPECT_EQ(std::filesystem::file_size(file().string() + "-wal"), 0u);
}

TEST_F(ChannelsTest, FailureMidwayInDeleteLeavesDatabaseAsBefore) {
  auto ch = db().create_channel("general", 0);
  add_file("f1");
  auto m = db().insert_message(ch->id, "alice", "a", std::nullopt, {"f1"});
  ASSERT_TRUE(db().set_reaction(m->id, "👍", "bob", true).ok());
  raw().exec("CREATE TRIGGER keep_files BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'files are staying'); END");
  // Taken once the trigger exists, so any difference afterwards comes from delete_channel alone.
  const std::string before = raw().dump();
  auto del = db().delete_channel(ch->id);
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.message(), "files are staying");
  // The message, its reaction and the file row must all be back, whichever of them went before the
  // trigger aborted.
  EXPECT_EQ(raw().dump(), before);
  EXPECT_TRUE(db().get_channel(ch->id).has_value());
}

}  // namespace
}  // namespace tovra::db::testing
