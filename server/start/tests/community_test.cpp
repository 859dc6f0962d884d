/*
 * Runs the opening and set-up of a community on real folders and SQLite files, then reads the
 * outcome through SqlPeek, a separate way into the database. Each database test has its own
 * temporary folder, so no state passes between them. Most go through open_community; the two that
 * provoke a database failure call set_up_community on a database they opened themselves, which
 * lets them plant the fault first.
 */
#include "server/start/community.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "proto/crypto/now.h"
#include "process_util.h"
#include "sql_peek.h"

namespace tovra::lib {
namespace {

namespace fs = std::filesystem;
using testing::SqlPeek;
using testing::TempDir;

using Rows = std::vector<std::vector<std::string>>;

// True for exactly n characters of the invite alphabet, which leaves out the look-alikes i, l, o,
// 0 and 1.
bool is_code(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("abcdefghjkmnpqrstuvwxyz23456789") == std::string::npos;
}

TEST(Community, FirstStartWritesTheDefaults) {
  TempDir tmp;
  // Two levels that do not exist yet, so the mode of a created parent can be checked as well as
  // that of the data folder.
  const auto data = tmp.path / "a" / "data";
  // The expiry is computed from the clock inside the call, so it is bounded from both sides: not
  // before this moment plus the lifetime, and not after the moment read at the end plus the
  // lifetime.
  const auto before = static_cast<std::int64_t>(control::now_ms());
  {
    auto c = open_community(data, std::nullopt, std::nullopt);
    ASSERT_TRUE(c.ok()) << c.message();
  }
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tmp.path / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(data / "server-cert.der"));

  SqlPeek db(data / kDatabaseFile);
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'name'"), "My Tovra Server");
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'description'"), "");
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'initialized'"), "1");
  // Ordering by id gives the order of insertion. Positions count separately for each kind, which
  // is why "Lounge" starts again at 0.
  EXPECT_EQ(db.rows("SELECT name, kind, position, topic FROM channels ORDER BY id"),
            (Rows{{"general", "0", "0", ""},
                  {"links-and-clips", "0", "1", ""},
                  {"Lounge", "1", "0", ""},
                  {"Gaming", "1", "1", ""}}));
  // Sorting by role fixes the indices used below: the ordinary invite (role 0) is row 0 and the
  // owner's (role 2) is row 1.
  auto invites = db.rows(
      "SELECT code, created_by, max_uses, uses, expires_at, grants_role FROM invites ORDER BY grants_role");
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_TRUE(is_code(invites[0][0], 10)) << invites[0][0];
  // The code is random, so it is compared with itself; the other columns must show an invite
  // without a use limit or an expiry.
  EXPECT_EQ(invites[0], (std::vector<std::string>{invites[0][0], "server", "NULL", "0", "NULL", "0"}));
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'default_invite'"), invites[0][0]);
  ASSERT_EQ(invites[1][0].rfind("owner-", 0), 0u);
  // Skips the six characters of "owner-"; the remaining 16 must come from the invite alphabet.
  EXPECT_TRUE(is_code(invites[1][0].substr(6), 16)) << invites[1][0];
  EXPECT_EQ(invites[1][1], "server");
  EXPECT_EQ(invites[1][2], "1");
  EXPECT_EQ(invites[1][5], "2");
  const auto expires = std::stoll(invites[1][4]);
  const auto after = static_cast<std::int64_t>(control::now_ms());
  EXPECT_GE(expires, before + kOwnerInviteLifetimeMs);
  EXPECT_LE(expires, after + kOwnerInviteLifetimeMs);
}

TEST(Community, LaterOpeningsKeepTheCommunity) {
  TempDir tmp;
  ASSERT_TRUE(open_community(tmp.path / "d", std::nullopt, std::string("  Two \t  Words ")).ok());
  // Widens the folder so that the last check can prove that opening narrows it to 0700 again.
  // create_private_dirs leaves existing folders as they are, so that takes a step of its own.
  fs::permissions(tmp.path / "d", fs::perms(0755));
  std::ofstream(tmp.path / "d" / "keep.txt") << "mine";
  // The name given now must be ignored, because the community already has one.
  auto again = open_community(tmp.path / "d", std::nullopt, std::string("Other"));
  ASSERT_TRUE(again.ok()) << again.message();
  SqlPeek db(tmp.path / "d" / kDatabaseFile);
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'name'"), "Two Words");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM channels"), "4");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM invites"), "2");
  EXPECT_TRUE(fs::exists(tmp.path / "d" / "keep.txt"));
  EXPECT_EQ(fs::status(tmp.path / "d").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Community, NameCleaning) {
  EXPECT_EQ(community_name(std::nullopt), "My Tovra Server");
  EXPECT_EQ(community_name(std::string("")), "My Tovra Server");
  // A zero-width space and a no-break space count as blank too, so nothing is left and the default
  // name is used.
  EXPECT_EQ(community_name(std::string(" \u200b\u00a0 ")), "My Tovra Server");
  EXPECT_EQ(community_name(std::string("  Two   Words  ")), "Two Words");
  // Names are cut to 48. With one-byte letters, this case does not tell characters from bytes.
  EXPECT_EQ(community_name(std::string(60, 'x')), std::string(48, 'x'));
}

TEST(Community, PublicHostIsRememberedTrimmed) {
  TempDir tmp;
  const auto dir = tmp.path / "d";
  struct Case {
    std::optional<std::string> given;
    std::string stored;
  };
  // The order matters, as all the cases open the same folder: the second one gives no host and
  // expects the value stored by the first. A host that is blank after trimming replaces the stored
  // one with an empty string.
  const Case cases[] = {
      {std::string("  chat.example.org \u3000"), "chat.example.org"},
      {std::nullopt, "chat.example.org"},  // absent: kept
      {std::string(" \t "), ""},
      {std::string("1.2.3.4"), "1.2.3.4"},
      {std::string(""), ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open_community(dir, c.given, std::nullopt).ok());
    SqlPeek db(dir / kDatabaseFile);
    EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'public_host'"), c.stored);
  }
}

TEST(Community, ExpiredInvitesArePrunedAtOpening) {
  TempDir tmp;
  ASSERT_TRUE(open_community(tmp.path, std::nullopt, std::nullopt).ok());
  {
    SqlPeek db(tmp.path / kDatabaseFile);
    // An expires_at of 1 is one millisecond after the epoch, long past. The two default invites
    // stay, since one never expires and the other has just been made.
    db.exec("INSERT INTO invites(code, created_by, created_at, max_uses, uses, expires_at, grants_role) "
            "VALUES ('old', 'server', 0, NULL, 0, 1, 0)");
  }
  ASSERT_TRUE(open_community(tmp.path, std::nullopt, std::nullopt).ok());
  SqlPeek db(tmp.path / kDatabaseFile);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM invites WHERE code = 'old'"), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM invites"), "2");
}

// A failed read of "initialized" must never be taken for a new community:
// that would write a second set of channels and invites and rename it.
TEST(Community, FailedInitializedReadStopsAndChangesNothing) {
  TempDir tmp;
  ASSERT_TRUE(open_community(tmp.path, std::nullopt, std::string("Keep")).ok());
  auto db = db::Db::open(tmp.path / kDatabaseFile);
  ASSERT_TRUE(db.ok());
  // The rows are copied before the fault is planted, to be compared with those found afterwards.
  SqlPeek peek(tmp.path / kDatabaseFile);
  const auto channels = peek.rows("SELECT * FROM channels");
  const auto invites = peek.rows("SELECT * FROM invites");
  // With the table gone, the read fails with an error instead of finding no row, and it is that
  // difference the set-up has to respect. The error names the missing table, hence the search for
  // "meta" below.
  peek.exec("ALTER TABLE meta RENAME TO meta_hidden");

  // The host and name differ from what is stored, so a write made in spite of the failure would
  // show in the checks below.
  auto r = set_up_community(*db, std::string("elsewhere"), std::string("New"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("meta"), std::string::npos) << r.message();

  peek.exec("ALTER TABLE meta_hidden RENAME TO meta");
  EXPECT_EQ(peek.rows("SELECT * FROM channels"), channels);
  EXPECT_EQ(peek.rows("SELECT * FROM invites"), invites);
  EXPECT_EQ(peek.one("SELECT value FROM meta WHERE key = 'name'"), "Keep");
  EXPECT_EQ(peek.one("SELECT COUNT(*) FROM meta WHERE key = 'public_host'"), "0");
}

// A failure in the middle of the first start leaves nothing half-made: the
// next opening starts over from a clean slate.
TEST(Community, InterruptedFirstStartLeavesNothing) {
  TempDir tmp;
  {
    auto db = db::Db::open(tmp.path / kDatabaseFile);
    ASSERT_TRUE(db.ok());
    SqlPeek peek(tmp.path / kDatabaseFile);
    // The trigger fires only for the owner's invite. RAISE(ABORT) by itself undoes just the
    // failing statement, so the zero counts below hold only if the set-up also rolls back its
    // earlier writes.
    peek.exec("CREATE TRIGGER no_owner BEFORE INSERT ON invites WHEN NEW.grants_role = 2 "
              "BEGIN SELECT RAISE(ABORT, 'planted fault'); END");
    auto r = set_up_community(*db, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "planted fault");
    EXPECT_EQ(peek.one("SELECT COUNT(*) FROM channels"), "0");
    EXPECT_EQ(peek.one("SELECT COUNT(*) FROM invites"), "0");
    EXPECT_EQ(peek.one("SELECT COUNT(*) FROM meta WHERE key IN ('name', 'initialized', 'default_invite')"), "0");
    // The fault must go before the next opening, which inserts an owner invite again.
    peek.exec("DROP TRIGGER no_owner");
  }
  ASSERT_TRUE(open_community(tmp.path, std::nullopt, std::nullopt).ok());
  SqlPeek peek(tmp.path / kDatabaseFile);
  EXPECT_EQ(peek.one("SELECT COUNT(*) FROM channels"), "4");
  EXPECT_EQ(peek.one("SELECT COUNT(*) FROM invites"), "2");
}

// `links` from a setup script and a starting server may open one new
// community at the same moment; its defaults must be written once.
TEST(Community, TwoOpeningsOfOneNewFolderSetItUpOnce) {
  TempDir tmp;
  // Making the key pair and the database file beforehand narrows the race to the set-up of the
  // community itself.
  ASSERT_TRUE(load_or_create_identity(tmp.path).ok());
  ASSERT_TRUE(db::Db::open(tmp.path / kDatabaseFile).ok());  // the file exists, the community is new
  // Each thread writes only its own status, and both are read after the joins, so no lock is
  // needed.
  Status r1, r2;
  std::thread a([&] {
    auto c = open_community(tmp.path, std::nullopt, std::string("A"));
    if (!c) r1 = c.error();
  });
  std::thread b([&] {
    auto c = open_community(tmp.path, std::nullopt, std::string("B"));
    if (!c) r2 = c.error();
  });
  a.join();
  b.join();
  EXPECT_TRUE(r1.ok()) << r1.message();
  EXPECT_TRUE(r2.ok()) << r2.message();
  SqlPeek peek(tmp.path / kDatabaseFile);
  // Either thread may win, so the name is left unchecked; the counts would double if both wrote
  // the defaults.
  EXPECT_EQ(peek.one("SELECT COUNT(*) FROM channels"), "4");
  EXPECT_EQ(peek.one("SELECT COUNT(*) FROM invites"), "2");
}

TEST(Community, FolderThatCannotBeCreated) {
  TempDir tmp;
  std::ofstream(tmp.path / "file") << "x";
  auto r = open_community(tmp.path / "file" / "data", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  // A regular file stands where the parent folder should be. The message must name the full path
  // asked for, followed by the system's text.
  EXPECT_EQ(r.message(), "creating " + (tmp.path / "file" / "data").string() + ": Not a directory");
}

}  // namespace
}  // namespace tovra::lib
