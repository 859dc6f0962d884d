/*
 * Checks direct-message channels and the relations between two users. A pair of users shares one
 * hidden channel, stored with the smaller id first, whichever side opens it. Relations are
 * directed rows, and what a user sees is worked out from the rows in both directions, so tests ask
 * from both ends. A block by the other side is not shown in that state, though blocked_either_way
 * reports it. Lists are sorted before comparing where their order is not part of the check.
 */
#include <algorithm>

#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using DmsTest = StoreTest;
using RelationsTest = StoreTest;

// Ids that sort 'B' < '_' < 'a' byte-wise but not by case-folded order.
const std::string kA = "a-lower";
// In bytes 'B' is 0x42 and 'a' is 0x61, so this id comes first. A case-insensitive comparison
// would put it second and store the pair the other way round.
const std::string kB = "B-upper";

TEST_F(DmsTest, OnePairOneChannelInByteOrder) {
  auto first = db().open_dm(kA, kB);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->created);
  auto again = db().open_dm(kB, kA);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  // Swapping the arguments must find the existing channel, since a second one would split the
  // conversation.
  EXPECT_EQ(again->channel_id, first->channel_id);
  // kB comes first although the first call passed kA first, so the order comes from comparing the
  // ids and not from who opened the channel.
  EXPECT_EQ(raw().rows("SELECT a, b FROM dms"), (std::vector<std::vector<std::string>>{{kB, kA}}));
  EXPECT_EQ(db().dm_members(first->channel_id), (DmPair{kB, kA}));
  EXPECT_EQ(db().dm_members(first->channel_id + 1), std::nullopt);
  // A hidden channel: not a text or voice channel.
  EXPECT_TRUE(db().list_channels().empty());
  EXPECT_EQ(db().get_channel(first->channel_id), std::nullopt);
  // The call succeeds but deletes nothing, so a direct-message channel cannot be removed through
  // the ordinary channel call.
  EXPECT_FALSE(db().delete_channel(first->channel_id)->deleted);
}

// The one read a message send makes agrees with get_channel and
// dm_members for every kind of id.
TEST_F(DmsTest, AMessageTargetIsAChannelADirectMessageWithItsPairOrNothing) {
  const auto text = db().create_channel("text", 0);
  const auto voice = db().create_channel("voice", 1);
  const auto dm = db().open_dm(kA, kB);
  ASSERT_TRUE(text.ok() && voice.ok() && dm.ok());
  // One more than the largest of the three ids cannot belong to any channel made here.
  const std::int64_t unknown = std::max({text->id, voice->id, dm->channel_id}) + 1;
  for (const std::int64_t id : {text->id, voice->id, dm->channel_id, unknown, std::int64_t{0}}) {
    const MessageTarget t = db().message_target(id);
    EXPECT_EQ(t.channel, db().get_channel(id).has_value()) << "id " << id;
    EXPECT_EQ(t.dm, db().dm_members(id)) << "id " << id;
  }
  // Agreement alone would also hold if the readers were wrong in the same way, so these lines fix
  // the actual answers.
  EXPECT_TRUE(db().message_target(text->id).channel);
  EXPECT_EQ(db().message_target(dm->channel_id).dm, (DmPair{kB, kA}));
  EXPECT_FALSE(db().message_target(dm->channel_id).channel);
  EXPECT_FALSE(db().message_target(unknown).channel);
  EXPECT_EQ(db().message_target(unknown).dm, std::nullopt);
}

TEST_F(DmsTest, ListShowsTheOtherMemberAndLastMessage) {
  auto with_b = db().open_dm(kA, kB);
  // Here kA is the smaller id, while beside kB it is the larger. Its list therefore has to find it
  // in both columns of the pair.
  auto with_c = db().open_dm("c", kA);
  ASSERT_TRUE(db().insert_message(with_b->channel_id, kB, "hi", std::nullopt, {}).ok());
  auto last = db().insert_message(with_b->channel_id, kA, "hey", std::nullopt, {});
  auto list = db().list_dms(kA);
  std::sort(list.begin(), list.end(), [](const Dm& x, const Dm& y) { return x.id < y.id; });
  // The last message is given by id and author, and both are nullopt for a channel without
  // messages.
  EXPECT_EQ(list, (std::vector<Dm>{{with_b->channel_id, kB, last->id, kA}, {with_c->channel_id, "c", std::nullopt, std::nullopt}}));
  // Seen from kB the same channel names kA as the other member, with the same last message.
  EXPECT_EQ(db().list_dms(kB), (std::vector<Dm>{{with_b->channel_id, kA, last->id, kA}}));
  EXPECT_TRUE(db().list_dms("nobody").empty());
}

// The rows between A and B, and what each of them sees.
struct RelationCase {
  const char* name;
  // Each entry is from, to and kind, and is added in this order.
  std::vector<std::tuple<std::string, std::string, StoredRelation>> rows;
  // A nullopt state means that this side is shown no relation at all.
  RelationState a_sees;
  RelationState b_sees;
  // One value serves both directions, because the answer must not depend on the order of the
  // arguments.
  bool blocked;
};

TEST_F(RelationsTest, EachSideSeesItsOwnState) {
  using R = StoredRelation;
  using K = RelationKind;
  // The cases pin which row wins. A user's own row counts before the other side's, so two open
  // requests read as Outgoing for both. A friend row counts just for the user it starts from. An
  // own block hides an own friend row, while the blocked side keeps seeing Friend or Outgoing and
  // gets no hint of the block.
  const std::vector<RelationCase> cases = {
      {"none", {}, std::nullopt, std::nullopt, false},
      {"a asked", {{"A", "B", R::Asked}}, K::Outgoing, K::Incoming, false},
      {"both asked", {{"A", "B", R::Asked}, {"B", "A", R::Asked}}, K::Outgoing, K::Outgoing, false},
      {"friends", {{"A", "B", R::Friends}, {"B", "A", R::Friends}}, K::Friend, K::Friend, false},
      {"friend row one way", {{"B", "A", R::Friends}}, std::nullopt, K::Friend, false},
      {"a blocked", {{"A", "B", R::Blocked}}, K::Blocked, std::nullopt, true},
      {"both blocked", {{"A", "B", R::Blocked}, {"B", "A", R::Blocked}}, K::Blocked, K::Blocked, true},
      {"a blocked, b asks", {{"A", "B", R::Blocked}, {"B", "A", R::Asked}}, K::Blocked, K::Outgoing, true},
      {"a blocked a friend", {{"A", "B", R::Blocked}, {"A", "B", R::Friends}, {"B", "A", R::Friends}}, K::Blocked,
       K::Friend, true},
  };
  for (const auto& c : cases) {
    // Cases share one database, so leftover rows would leak into the next case.
    raw().exec("DELETE FROM relations");
    for (const auto& [from, to, kind] : c.rows) ASSERT_TRUE(db().add_relation(from, to, kind).ok());
    EXPECT_EQ(db().relation_between("A", "B"), c.a_sees) << c.name;
    EXPECT_EQ(db().relation_between("B", "A"), c.b_sees) << c.name;
    EXPECT_EQ(db().blocked_either_way("A", "B"), c.blocked) << c.name;
    EXPECT_EQ(db().blocked_either_way("B", "A"), c.blocked) << c.name;
  }
}

TEST_F(RelationsTest, RequestAcceptRemoveBlockUnblock) {
  using R = StoredRelation;
  ASSERT_TRUE(db().add_relation("A", "B", R::Asked).ok());
  ASSERT_TRUE(db().add_relation("A", "B", R::Asked).ok());  // repeated: one row, first time kept
  // Counted by direction: the request from A, sent twice, is one for A and none for B.
  EXPECT_EQ(db().count_outgoing_friend_requests("A"), 1u);
  EXPECT_EQ(db().count_outgoing_friend_requests("B"), 0u);
  // Accept as the dispatcher does.
  ASSERT_TRUE(db().delete_relation("B", "A", {R::Asked}).ok());
  // Friendship takes two rows, one from each side, since a single row would show just one of them
  // as a friend.
  ASSERT_TRUE(db().add_relation("B", "A", R::Friends).ok());
  ASSERT_TRUE(db().add_relation("A", "B", R::Friends).ok());
  EXPECT_EQ(db().relation_between("A", "B"), RelationKind::Friend);
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM relations WHERE kind = 0"), "0");
  // Block clears requests and friendship both ways.
  ASSERT_TRUE(db().delete_relation("A", "B", {R::Asked, R::Friends}).ok());
  ASSERT_TRUE(db().add_relation("A", "B", R::Blocked).ok());
  ASSERT_TRUE(db().add_relation("B", "A", R::Blocked).ok());
  // Unblocking removes the block going from the first user to the second and leaves the opposite
  // one.
  ASSERT_TRUE(db().unblock("A", "B").ok());
  // A sees nothing here although B still blocks A, so the state alone must not be used to decide
  // whether contact is allowed.
  EXPECT_EQ(db().relation_between("A", "B"), std::nullopt);
  EXPECT_TRUE(db().blocked_either_way("A", "B"));  // B's block stays
  ASSERT_TRUE(db().unblock("B", "A").ok());
  EXPECT_FALSE(db().blocked_either_way("A", "B"));
}

TEST_F(RelationsTest, RelatedUsersLeaveOutWhoBlockedTheMember) {
  using R = StoredRelation;
  ASSERT_TRUE(db().add_relation("A", "friend", R::Friends).ok());
  ASSERT_TRUE(db().add_relation("friend", "A", R::Friends).ok());
  ASSERT_TRUE(db().add_relation("A", "asked", R::Asked).ok());
  ASSERT_TRUE(db().add_relation("asker", "A", R::Asked).ok());
  ASSERT_TRUE(db().add_relation("A", "pest", R::Blocked).ok());
  // The one row whose owner must be missing from the result: listing "blocker" would tell A about
  // the block.
  ASSERT_TRUE(db().add_relation("blocker", "A", R::Blocked).ok());
  auto list = db().related_user_ids("A");
  std::sort(list.begin(), list.end(), [](const Relation& x, const Relation& y) { return x.user_id < y.user_id; });
  // Five users have a row with A and four are listed. A's own block on "pest" stays visible, so
  // that A can find and lift it.
  EXPECT_EQ(list, (std::vector<Relation>{{"asked", RelationKind::Outgoing},
                                         {"asker", RelationKind::Incoming},
                                         {"friend", RelationKind::Friend},
                                         {"pest", RelationKind::Blocked}}));
}

}  // namespace
}  // namespace tovra::db::testing
