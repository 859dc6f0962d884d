// Upload quotas: the check, reservations, the last hour, and the refusals
// as a client sees them on a file stream.
#include <gtest/gtest.h>

#include "server/hub/quotas.h"
#include "server/hub/tests/file_fixture.h"

namespace tovra::filetest {
namespace {

// Checks upload limits first on the tally and the store directly, then through a client's file
// stream. check_upload weighs a new size against stored rows, bytes reserved by uploads in flight
// and bytes committed in the last hour, and hands back a reservation or a refusal text. A
// reservation that is dropped gives its bytes back; a committed one moves them into the hourly
// record. Limits come from environment variables in MiB, set for the length of a scope by EnvVar.
constexpr std::uint64_t MiB = 1'048'576;

struct TallyTest : ::testing::Test {
  DefaultQuotas defaults;
  hubtest::TempDir dir;
  // Members are built in the order they are declared, so dir has to stand above db, whose file
  // lies in it. They are destroyed in reverse, which closes the database before the directory
  // goes.
  db::Db db = [this] {
    auto d = db::Db::open(dir.path() / "tovra.db");
    EXPECT_TRUE(d.ok());
    return std::move(d).value();
  }();
  hub::MonoTime now = hub::MonoTime{} + std::chrono::hours(100);
  // The clock reads now through this, so a test moves the tally's time by changing that member.
  std::shared_ptr<hub::UploadTally> tally = std::make_shared<hub::UploadTally>([this] { return now; });
  const std::string alice = user_id_of(1);
  const std::string bob = user_id_of(2);

  // Adds a finished file straight to the store, bypassing the tally: it counts as stored but not
  // as uploaded in the last hour. The static counter keeps ids distinct however often it is
  // called.
  void store(const std::string& owner, std::uint64_t size, FileKind kind = FileKind::Avatar) {
    static int n = 0;
    db::StoredFile f;
    f.id = fmt::format("{:032x}", ++n);
    f.owner = owner;
    f.kind = kind;
    f.size = static_cast<std::int64_t>(size);
    ASSERT_TRUE(db.insert_file(f).ok());
  }
  // A successful check makes a reservation that dies with r on return, so a call works as a probe
  // and leaves nothing counted for the next one.
  std::string refusal(const std::string& member, std::uint64_t size) {
    auto r = hub::check_upload(tally, db, member, size);
    return r ? "" : r.message();
  }
};

TEST_F(TallyTest, PerMemberLimitIsInclusive) {
  EnvVar limit(hub::kEnvUserStorage, "1");
  EXPECT_EQ(refusal(alice, MiB), "");
  EXPECT_EQ(refusal(alice, MiB + 1), hub::kMemberStorageFullText);
  store(alice, MiB - 10);
  EXPECT_EQ(refusal(alice, 10), "");
  EXPECT_EQ(refusal(alice, 11), hub::kMemberStorageFullText);
  EXPECT_EQ(refusal(bob, MiB), "");  // per member
}

TEST_F(TallyTest, UploadsInFlightAreCountedTogether) {
  EnvVar limit(hub::kEnvUserStorage, "1");
  // The result must stay alive, since its reservation is what the following checks run into:
  // 600,000 twice is 1,200,000, over the 1,048,576 allowed.
  auto first = hub::check_upload(tally, db, alice, 600'000);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(tally->stats(alice).in_flight, 600'000u);
  // The second is checked against the first's reserved bytes.
  EXPECT_EQ(refusal(alice, 600'000), hub::kMemberStorageFullText);
  EXPECT_EQ(tally->stats(alice).in_flight, 600'000u);  // a refusal reserves nothing
  {
    auto second = hub::check_upload(tally, db, alice, MiB - 600'000);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(tally->total_in_flight(), MiB);
  }  // dropped: released, nothing in the last hour
  EXPECT_EQ(tally->stats(alice).in_flight, 600'000u);
  EXPECT_TRUE(tally->stats(alice).recent.empty());

  // Moving a reservation doesn't release it twice.
  hub::UploadReservation moved = std::move(first).value();
  EXPECT_EQ(tally->stats(alice).in_flight, 600'000u);
  moved.commit();
  // A second commit must change nothing, or the hourly record would hold the same upload twice.
  moved.commit();
  EXPECT_EQ(tally->stats(alice).in_flight, 0u);
  ASSERT_EQ(tally->stats(alice).recent.size(), 1u);
  EXPECT_EQ(tally->stats(alice).recent[0].second, 600'000u);
}

TEST_F(TallyTest, CommunityLimitCountsEveryonesFilesAndUploads) {
  EnvVar limit(hub::kEnvStorage, "2");
  store(bob, MiB);
  // Bob's stored 1 MiB and reserved half leave half of the 2 MiB for alice, who has nothing of her
  // own yet.
  auto bobs = hub::check_upload(tally, db, bob, MiB / 2);
  ASSERT_TRUE(bobs.ok());
  EXPECT_EQ(refusal(alice, MiB / 2), "");
  EXPECT_EQ(refusal(alice, MiB / 2 + 1), hub::kStorageFullText);
}

TEST_F(TallyTest, LastHourExpiresAfterExactlyAnHour) {
  EnvVar limit(hub::kEnvUserUploadPerHour, "1");
  {
    auto r = hub::check_upload(tally, db, alice, 700'000);
    ASSERT_TRUE(r.ok());
    r->commit();
  }
  now += std::chrono::minutes(30);
  {
    auto r = hub::check_upload(tally, db, alice, 300'000);
    ASSERT_TRUE(r.ok());
    r->commit();
  }
  // 1,000,000 bytes are committed so far, which leaves 48,576; this asks for one more than that.
  EXPECT_EQ(refusal(alice, MiB - 1'000'000 + 1), hub::kHourlyUploadText);
  EXPECT_EQ(refusal(bob, MiB), "");
  now += std::chrono::minutes(30) - std::chrono::nanoseconds(1);
  EXPECT_EQ(refusal(alice, 700'000), hub::kHourlyUploadText);
  now += std::chrono::nanoseconds(1);  // the first is exactly 3600 s old now
  // With the first upload out of the window, 300,000 and 700,000 make 1,000,000, which fits.
  EXPECT_EQ(refusal(alice, 700'000), "");
  EXPECT_EQ(tally->stats(alice).recent.size(), 1u);
}

TEST_F(TallyTest, PendingAttachmentCap) {
  for (int i = 0; i < 39; ++i) store(alice, 10, FileKind::Attachment);
  store(alice, 10, FileKind::Avatar);  // pictures don't count
  // This would be the fortieth waiting attachment and passes. Once forty are stored, the next is
  // refused whatever its size.
  EXPECT_EQ(refusal(alice, 10), "");
  store(alice, 10, FileKind::Attachment);
  EXPECT_EQ(refusal(alice, 10), hub::kTooManyPendingText);
  EXPECT_EQ(refusal(bob, 10), "");
}

// One size breaks all three limits at once, and raising them one by one uncovers the next answer:
// community, then member, then hour.
TEST_F(TallyTest, ChecksComeInTheirOrder) {
  EnvVar a(hub::kEnvStorage, "1");
  EnvVar b(hub::kEnvUserStorage, "1");
  EnvVar c(hub::kEnvUserUploadPerHour, "1");
  EXPECT_EQ(refusal(alice, MiB + 1), hub::kStorageFullText);
  EnvVar a2(hub::kEnvStorage, "5");
  EXPECT_EQ(refusal(alice, MiB + 1), hub::kMemberStorageFullText);
  EnvVar b2(hub::kEnvUserStorage, "5");
  EXPECT_EQ(refusal(alice, MiB + 1), hub::kHourlyUploadText);
}

TEST(StorageLimits, EnvironmentValues) {
  struct Case {
    const char* value;
    std::uint64_t bytes;
  };
  // A null value means the variable is unset. Empty, non-numeric and overflowing values fall back
  // to the same default, while a leading plus sign is accepted.
  const std::vector<Case> cases = {
      {nullptr, 1024 * MiB}, {"", 1024 * MiB},       {"abc", 1024 * MiB},
      {"7", 7 * MiB},        {"+3", 3 * MiB},        {"99999999999999999999999", 1024 * MiB},
  };
  for (const auto& k : cases) {
    EnvVar v(hub::kEnvUserStorage, k.value);
    EXPECT_EQ(hub::StorageLimits::from_environment().per_member, k.bytes) << (k.value ? k.value : "unset");
  }
  DefaultQuotas unset;
  const auto d = hub::StorageLimits::from_environment();
  EXPECT_EQ(d.community, 5120 * MiB);
  EXPECT_EQ(d.per_hour, 400 * MiB);
}

// The refusals as a client reads them on a file stream.
TEST(UploadQuotas, RefusalsReachTheClient) {
  FileCommunity c;
  const std::string alice = c.add_member(1);
  c.run([&]() -> asio::awaitable<void> {
    FileClient a = co_await c.connect(alice);
    {
      EnvVar limit(hub::kEnvUserStorage, "1");
      const Bytes big = png(MiB + 1);
      Transfer t = co_await a.put(FileKind::Attachment, big);
      EXPECT_EQ(t.reply, framing::failed_file_reply(hub::kMemberStorageFullText));
    }
    {
      EnvVar limit(hub::kEnvUserUploadPerHour, "1");
      const Bytes one = png(700'000), two = png(700'000, 64, 48, 1), three = png(700'000, 64, 48, 2);
      Transfer first = co_await a.put(FileKind::Attachment, one);
      EXPECT_TRUE(first.reply && first.reply->ok);
      Transfer second = co_await a.put(FileKind::Attachment, two);
      EXPECT_EQ(second.reply, framing::failed_file_reply(hub::kHourlyUploadText));
      // Moves the hub's clock a full hour on, so the first 700,000 bytes no longer count and an
      // upload of the same size passes.
      c.mono_offset = std::chrono::nanoseconds(std::chrono::hours(1));
      Transfer later = co_await a.put(FileKind::Attachment, three);
      EXPECT_TRUE(later.reply && later.reply->ok);
    }
    {
      // The two accepted files already hold 1,400,000 bytes, so under a 1 MiB community limit even
      // 1000 more are refused.
      EnvVar limit(hub::kEnvStorage, "1");
      const Bytes small = png(1000);
      Transfer t = co_await a.put(FileKind::Avatar, small);
      EXPECT_EQ(t.reply, framing::failed_file_reply(hub::kStorageFullText));
    }
  });
  // Finished and refused transfers alike must leave no bytes reserved, or they would go on
  // counting against the member.
  EXPECT_EQ(c.uploads->stats(alice).in_flight, 0u);
}

}  // namespace
}  // namespace tovra::filetest
