/*
 * Covers the life of file rows and the emojis that point at them: when a file counts as used, when
 * it may be dropped, and how sizes add up. A file is held by a message, the community icon, a
 * member's avatar or an emoji; without such a hold, collect_unused_files takes it once it is old
 * enough, and drop_picture_if_unused takes a picture at once. Ages come from set_now(), so tests
 * step over the limit exactly.
 */
#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using FilesTest = StoreTest;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;

TEST_F(FilesTest, CollectionKeepsYoungAndUsedFiles) {
  const std::int64_t start = now();
  add_file("old-pending");
  add_file("old-sent");
  add_file("old-picture", "alice", FileKind::Avatar);
  add_file("icon", "alice", FileKind::Avatar);
  add_file("avatar", "alice", FileKind::Avatar);
  add_file("emoji", "alice", FileKind::Avatar);
  set_now(start + 2 * kMinute);
  add_file("young-picture", "alice", FileKind::Avatar);
  auto ch = db().create_channel("general", 0);
  ASSERT_TRUE(db().insert_message(ch->id, "alice", "x", std::nullopt, {"old-sent"}).ok());
  // The meta key and the file id are the same word here; the value is what holds the file.
  ASSERT_TRUE(db().set_meta("icon", "icon").ok());
  ASSERT_TRUE(db().upsert_member("alice", "Alice", MemberRole::Member).ok());
  ASSERT_TRUE(db().set_avatar("alice", "avatar").ok());
  ASSERT_TRUE(*db().add_emoji(CustomEmoji{"emoji", "party", false, "alice"}));

  // The first six files are 61 minutes old, past the one-hour limit, but four of them are in use.
  set_now(start + 61 * kMinute);  // young-picture is 59 minutes old
  auto gone = db().collect_unused_files(kHour);
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"old-pending", "old-picture"}));
  EXPECT_TRUE(db().collect_unused_files(kHour).empty());
  EXPECT_EQ(std::filesystem::file_size(file().string() + "-wal"), 0u);

  set_now(start + 63 * kMinute);  // now 61 minutes old
  EXPECT_EQ(db().collect_unused_files(kHour), (std::vector<std::string>{"young-picture"}));
  set_now(start + 1000 * kHour);
  EXPECT_TRUE(db().collect_unused_files(kHour).empty());  // icon, avatar, emoji, sent: never
}

TEST_F(FilesTest, DropPictureOnlyWhenNothingUsesIt) {
  add_file("pic", "alice", FileKind::Avatar);
  add_file("att");
  ASSERT_TRUE(db().upsert_member("alice", "Alice", MemberRole::Member).ok());
  ASSERT_TRUE(db().set_avatar("alice", "pic").ok());
  // The picture now has two uses, avatar and emoji; each must be gone before it can be dropped.
  ASSERT_TRUE(*db().add_emoji(CustomEmoji{"pic", "party", true, "alice"}));
  ASSERT_TRUE(*db().delete_emoji("pic"));
  EXPECT_FALSE(db().drop_picture_if_unused("pic"));  // still the avatar
  ASSERT_TRUE(db().set_avatar("alice", std::nullopt).ok());
  EXPECT_TRUE(db().drop_picture_if_unused("pic"));
  EXPECT_EQ(db().get_file("pic"), std::nullopt);
  EXPECT_FALSE(db().drop_picture_if_unused("att"));  // attachments are never dropped here
  EXPECT_TRUE(db().get_file("att").has_value());
  EXPECT_FALSE(db().drop_picture_if_unused("unknown"));
}

TEST_F(FilesTest, RecordsReplaceAndAccountingCountsTheRightRows) {
  add_file("a", "alice", FileKind::Attachment, 100);
  add_file("p", "alice", FileKind::Avatar, 1000);
  add_file("b", "bob", FileKind::Attachment, 7);
  EXPECT_EQ(db().total_file_bytes(), 1107);
  EXPECT_EQ(db().user_file_bytes("alice"), 1100);
  EXPECT_EQ(db().user_file_bytes("nobody"), 0);
  EXPECT_EQ(db().count_pending_uploads("alice"), 1);  // pictures never count
  set_now(now() + 5);
  add_file("a", "alice", FileKind::Attachment, 50);  // same id: replaced whole
  // 50 + 1000 + 7: the old 100 bytes no longer count.
  EXPECT_EQ(db().total_file_bytes(), 1057);
  auto f = db().get_file("a");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, (StoredFile{"a", "alice", FileKind::Attachment, "a.png", "image/png", 50, 4, 3, std::nullopt}));
  // 4294967296 is one more than a 32-bit width can hold, so the whole row reads as no file.
  raw().exec("UPDATE files SET width = 4294967296 WHERE id = 'b'");
  EXPECT_EQ(db().get_file("b"), std::nullopt);
  auto sizes = db().list_file_sizes();
  // The sizes still include b, since its bad width plays no part here; a comes last because it was
  // put in again after the others.
  EXPECT_EQ(sizes, (std::vector<FileSize>{{"p", 1000}, {"b", 7}, {"a", 50}}));
}

TEST_F(FilesTest, EmojiNamesAreExactlyUnique) {
  ASSERT_TRUE(*db().add_emoji(CustomEmoji{"e1", "party", false, "ann"}));
  ASSERT_TRUE(*db().add_emoji(CustomEmoji{"e2", "Party", true, "bob"}));  // the case check is the caller's
  // A taken name, or a taken id as in the next line, gives an ok result holding false, not an
  // error.
  EXPECT_FALSE(*db().add_emoji(CustomEmoji{"e3", "party", false, "ann"}));
  EXPECT_FALSE(*db().add_emoji(CustomEmoji{"e1", "other", false, "ann"}));
  EXPECT_FALSE(*db().rename_emoji("e2", "party"));
  // SQLite counts a matched row as changed even when the new value equals the old one.
  EXPECT_TRUE(*db().rename_emoji("e2", "Party"));  // unchanged name: still a success
  // No emoji has this id, so false here means not found rather than name taken.
  EXPECT_FALSE(*db().rename_emoji("e9", "x"));
  EXPECT_EQ(db().list_emojis(), (std::vector<CustomEmoji>{{"e1", "party", false, "ann"}, {"e2", "Party", true, "bob"}}));
  EXPECT_TRUE(*db().delete_emoji("e1"));
  EXPECT_FALSE(*db().delete_emoji("e1"));
}

}  // namespace
}  // namespace tovra::db::testing
