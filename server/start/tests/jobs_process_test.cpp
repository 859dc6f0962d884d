// invite, owner-invite and links, run as the real program on a temporary
// data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "process_util.h"
#include "proto/crypto/digest.h"
#include "proto/crypto/now.h"
#include "proto/invite_link.h"
#include "server/start/identity.h"
#include "server/start/sys_files.h"
#include "sql_peek.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

struct LinksLines {
  std::string name, owner, invite;
};

// Expects exactly three lines in this order and returns what follows each "=". The offsets are the
// prefix lengths: "TOVRA_NAME=" has 11 characters, "TOVRA_OWNER_LINK=" 17 and "TOVRA_INVITE_LINK="
// 18.
LinksLines parse_links(const std::string& out) {
  LinksLines l;
  std::istringstream in(out);
  std::string a, b, c, extra;
  std::getline(in, a);
  std::getline(in, b);
  std::getline(in, c);
  EXPECT_FALSE(std::getline(in, extra)) << out;
  // getline also accepts a last line that has no newline, so the final newline needs its own
  // check.
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(a.rfind("TOVRA_NAME=", 0), 0u) << out;
  EXPECT_EQ(b.rfind("TOVRA_OWNER_LINK=", 0), 0u) << out;
  EXPECT_EQ(c.rfind("TOVRA_INVITE_LINK=", 0), 0u) << out;
  l.name = a.substr(11);
  l.owner = b.substr(17);
  l.invite = c.substr(18);
  return l;
}

// Hashes the certificate file as it is at the time of the call, so call it after the run whose
// links are being compared. If the file can't be read, the failure is recorded and an empty vector
// is hashed instead.
std::array<std::uint8_t, 32> cert_digest(const fs::path& data) {
  auto bytes = lib::sys::read_file(data / "server-cert.der");
  EXPECT_TRUE(bytes.ok());
  const std::vector<std::uint8_t> b = bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
  return crypto::sha256(crypto::ByteView(std::span<const std::uint8_t>(b)));
}

// A text that doesn't parse is recorded as a non-fatal failure and yields a default InviteLink, so
// the caller's later checks still run.
InviteLink parsed(const std::string& text) {
  auto l = invite::parse(text);
  EXPECT_TRUE(l.ok()) << text;
  return l.ok() ? *l : InviteLink{};
}

class Jobs : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.path / "community";
  // Puts --data in front, so the caller's list may begin with global options or with the job name.
  // Each call is a new process on the same folder: whatever one run leaves for the next has to be
  // in the files there.
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", data.string()});
    return run_server(args, tmp.path, tmp.path);
  }
};

TEST_F(Jobs, LinksOnAnEmptyFolderMakesTheCommunity) {
  Outcome o = run({"--public-host", "chat.example.org", "links"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.err.empty()) << o.err;
  LinksLines l = parse_links(o.out);
  EXPECT_EQ(l.name, "My Tovra Server");

  struct stat st {};
  ASSERT_EQ(::stat((data / "server-key.der").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds; only read and write for the owner
  // may remain.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto digest = cert_digest(data);
  for (const std::string& text : {l.owner, l.invite}) {
    InviteLink link = parsed(text);
    EXPECT_EQ(link.host, "chat.example.org");
    EXPECT_EQ(link.port, 7766);
    EXPECT_TRUE(invite::fingerprint_matches(link, digest)) << text;
    // 7766 is left out of the link text, yet parsing gives it back as the port.
    EXPECT_EQ(text.find(":7766"), std::string::npos);
  }
  InviteLink owner = parsed(l.owner);
  ASSERT_TRUE(owner.code.has_value());
  // 6 characters of "owner-" and 16 of random code make 22.
  EXPECT_EQ(owner.code->size(), 22u);
  EXPECT_EQ(owner.code->rfind("owner-", 0), 0u);
  SqlPeek db(data / "tovra.db");
  EXPECT_EQ(parsed(l.invite).code, db.one("SELECT value FROM meta WHERE key = 'default_invite'"));
  EXPECT_EQ(db.one("SELECT value FROM meta WHERE key = 'public_host'"), "chat.example.org");
}

TEST_F(Jobs, LinksAgainKeepsIdentityAndOwnerLink) {
  Outcome first = run({"links"});
  ASSERT_EQ(first.status, 0) << first.err;
  Outcome second = run({"links"});
  ASSERT_EQ(second.status, 0) << second.err;
  // Comparing the whole output covers the name, the fingerprint and both codes at once.
  EXPECT_EQ(first.out, second.out);

  // With the key gone the next run makes a new identity, so the fingerprint changes. The invite
  // code is kept in the database and has to survive that. The digest below is taken after the
  // third run, so it belongs to the new certificate.
  fs::remove(data / "server-key.der");
  Outcome third = run({"links"});
  ASSERT_EQ(third.status, 0) << third.err;
  LinksLines a = parse_links(first.out), c = parse_links(third.out);
  EXPECT_NE(parsed(a.invite).fingerprint, parsed(c.invite).fingerprint);
  EXPECT_EQ(parsed(a.invite).code, parsed(c.invite).code);
  EXPECT_TRUE(invite::fingerprint_matches(parsed(c.invite), cert_digest(data)));
}

TEST_F(Jobs, LinksOwnerLineFollowsOwnership) {
  ASSERT_EQ(run({"links"}).status, 0);
  {
    // The only owner invite is used up and someone owns the community.
    SqlPeek db(data / "tovra.db");
    db.exec("UPDATE invites SET uses = 1 WHERE grants_role = 2");
    db.exec("INSERT INTO users(id, name, role, banned, joined_at) VALUES ('u', 'Owner', 2, 0, 1)");
  }
  Outcome owned = run({"links"});
  ASSERT_EQ(owned.status, 0) << owned.err;
  // The owner line is still printed, with nothing after "=", because parse_links insists on all
  // three prefixes.
  EXPECT_EQ(parse_links(owned.out).owner, "");
  {
    // Nobody owns it any more and no owner invite is usable: a new one.
    SqlPeek db(data / "tovra.db");
    // The user row keeps role 2, so this also shows that a banned owner doesn't count as one.
    db.exec("UPDATE users SET banned = 1");
  }
  Outcome orphan = run({"links"});
  ASSERT_EQ(orphan.status, 0) << orphan.err;
  InviteLink fresh = parsed(parse_links(orphan.out).owner);
  ASSERT_TRUE(fresh.code.has_value());
  EXPECT_EQ(fresh.code->rfind("owner-", 0), 0u);
  SqlPeek db(data / "tovra.db");
  // The used-up invite stays in the table beside the fresh one, which makes two.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM invites WHERE grants_role = 2"), "2");
}

TEST_F(Jobs, BindPortGoesIntoLinks) {
  Outcome o = run({"--bind", "127.0.0.1:7767", "--public-host", "h", "links"});
  ASSERT_EQ(o.status, 0) << o.err;
  LinksLines l = parse_links(o.out);
  EXPECT_EQ(l.invite.rfind("tovra://h:7767/", 0), 0u) << l.invite;
  Outcome v6 = run({"--bind", "[::1]:7766", "--public-host", "::1", "links"});
  ASSERT_EQ(v6.status, 0) << v6.err;
  EXPECT_EQ(parse_links(v6.out).invite.rfind("tovra://[::1]/", 0), 0u) << v6.out;
}

TEST_F(Jobs, InviteOnANewFolderIsNotAFirstStart) {
  Outcome o = run({"invite", "--public-host", "  spaced.example  "});
  ASSERT_EQ(o.status, 0) << o.err;
  // The option is used as written and not remembered.
  EXPECT_EQ(o.out.rfind("tovra://  spaced.example  /", 0), 0u) << o.out;
  // Exactly 0700: the whole owner set, and nothing for group or others.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  SqlPeek db(data / "tovra.db");
  // None of the rows looked for here may exist after a plain invite, although the database itself
  // has been created.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM meta WHERE key IN ('initialized', 'public_host', 'name')"), "0");
  // Without --uses and --hours both limits are stored as SQL NULL, which SqlPeek shows as the text
  // "NULL". Role 0 sets this invite apart from an owner invite, which has 2.
  EXPECT_EQ(db.rows("SELECT max_uses, expires_at, grants_role, created_by FROM invites"),
            (std::vector<std::vector<std::string>>{{"NULL", "NULL", "0", "server"}}));
  EXPECT_EQ(o.out.back(), '\n');
  // Cuts off the final newline, so that only the link itself is parsed.
  InviteLink l = parsed(o.out.substr(0, o.out.size() - 1));
  EXPECT_EQ(l.code->size(), 10u);
  EXPECT_EQ(db.one("SELECT code FROM invites"), *l.code);
  EXPECT_TRUE(invite::fingerprint_matches(l, cert_digest(data)));
}

TEST_F(Jobs, InviteHoursAndUses) {
  struct Case {
    std::vector<std::string> args;
    std::string max_uses;
    std::optional<std::int64_t> hours;  // expected lifetime
  };
  // Lifetimes are capped at 87,600 hours, which is 3,650 days: 87,601 comes out as 87,600. The
  // second case is the largest unsigned 64-bit number, which would overflow if it were turned into
  // milliseconds before the cap. Zero is a real value for both options and is not the same as
  // leaving them out, which stores NULL.
  const Case cases[] = {
      {{"--hours", "87601"}, "NULL", 87'600},
      {{"--hours", "18446744073709551615"}, "NULL", 87'600},
      {{"--hours", "2", "--uses", "3"}, "3", 2},
      {{"--hours", "0", "--uses", "0"}, "0", 0},
  };
  for (const auto& c : cases) {
    // Starting from an empty folder leaves one invite per case, which the row count below relies
    // on.
    fs::remove_all(data);
    std::vector<std::string> args = {"invite"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The child reads the clock at an unknown moment, so the test reads it before and after. For 2
    // hours the stored expiry must lie between before + 7,200,000 and after + 7,200,000 ms.
    const auto before = static_cast<std::int64_t>(control::now_ms());
    Outcome o = run(args);
    const auto after = static_cast<std::int64_t>(control::now_ms());
    ASSERT_EQ(o.status, 0) << o.err;
    SqlPeek db(data / "tovra.db");
    auto rows = db.rows("SELECT max_uses, expires_at FROM invites");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.max_uses);
    const auto expires = std::stoll(rows[0][1]);
    EXPECT_GE(expires, before + *c.hours * 3'600'000);
    EXPECT_LE(expires, after + *c.hours * 3'600'000);
  }
}

TEST_F(Jobs, OwnerInvite) {
  const auto before = static_cast<std::int64_t>(control::now_ms());
  Outcome o = run({"owner-invite", "--public-host", "h"});
  const auto after = static_cast<std::int64_t>(control::now_ms());
  ASSERT_EQ(o.status, 0) << o.err;
  InviteLink l = parsed(o.out.substr(0, o.out.size() - 1));
  ASSERT_TRUE(l.code.has_value());
  EXPECT_EQ(l.code->size(), 22u);
  EXPECT_EQ(l.code->rfind("owner-", 0), 0u);
  SqlPeek db(data / "tovra.db");
  auto rows = db.rows("SELECT code, max_uses, uses, expires_at, grants_role FROM invites");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], *l.code);
  // One permitted use, none of them spent yet, and role 2: whoever joins with this code becomes an
  // owner.
  EXPECT_EQ(rows[0][1], "1");
  EXPECT_EQ(rows[0][2], "0");
  EXPECT_EQ(rows[0][4], "2");
  // 604,800,000 ms is 7 days of 24 hours at 3,600,000 ms each.
  EXPECT_GE(std::stoll(rows[0][3]), before + 604'800'000);
  EXPECT_LE(std::stoll(rows[0][3]), after + 604'800'000);
}

TEST_F(Jobs, FailureIsReportedOnStandardError) {
  // A folder can't be made beneath a regular file, whoever runs the test, while a folder without
  // write permission wouldn't stop root. The temporary stream is closed at the end of this
  // statement, so the file is there before the first run.
  std::ofstream(tmp.path / "plain-file") << "x";
  for (const char* job : {"links", "invite", "owner-invite"}) {
    Outcome o = run_server({"--data", (tmp.path / "plain-file" / "d").string(), job}, tmp.path, tmp.path);
    EXPECT_EQ(o.status, 1) << job;
    EXPECT_TRUE(o.out.empty()) << job << o.out;
    EXPECT_EQ(o.err.rfind("\nError: ", 0), 0u) << job << o.err;
    EXPECT_NE(o.err.find("Not a directory\n"), std::string::npos) << o.err;
  }
}

}  // namespace
}  // namespace tovra::testing
