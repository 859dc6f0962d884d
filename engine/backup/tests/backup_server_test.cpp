// A whole backup of the real tovra-server: the owner logs in by the owner
// link, posts messages, a member uploads two pictures, and make_backup pulls
// everything over file streams into a temp backup root.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "engine/backup/backup_job.h"
#include "engine/backup/folders.h"
#include "engine/backup/layout.h"
#include "engine/backup/tests/real_server.h"
#include "engine/backup/tests/test_util.h"
#include "proto/crypto/now.h"
#include "server/hub/tests/file_fixture.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::backup {
namespace {

using namespace std::chrono_literals;
using backuptest::inode_of;
using backuptest::mode_of;
using backuptest::slurp;

// Falls back to 0 both when the frame is some other event, where get_if yields null, and when
// Ready lists no text channel, so a failed login shows up as channel 0 instead of an exception.
std::int64_t text_channel(const ServerFrame& ready) {
  if (auto* r = std::get_if<ev::Ready>(&ready.ev))
    for (const auto& c : r->channels)
      if (c.kind == ChannelKind::Text) return c.id;
  return 0;
}

TEST(BackupServer, OwnerBacksUpEverythingAndARerunFetchesOnlyWhatChanged) {
  // Fixes the outcome of the mode checks below: a file created with 0666 ends up 0644 under 022,
  // while the 0600 and 0700 checks ask for less than this umask alone would leave.
  backuptest::Umask umask(022);
  enginetest::RealServer server;
  // The constructor reports a failed start only through ready(), so this has to stop the test
  // before the key, port or codes are used.
  ASSERT_TRUE(server.ready()) << server.output();
  enginetest::ClientRuntime rt;
  backuptest::TempDir root;
  const auto folder = server_folder(root.path(), server.key(), "Friends & Family!");
  std::string key8;
  // Works out the folder's suffix independently of server_folder: the first eight letters or
  // digits of the key, passing over base64 punctuation. isalnum is undefined for negative values,
  // hence the cast.
  for (char c : server.key())
    if (key8.size() < 8 && std::isalnum(static_cast<unsigned char>(c))) key8.push_back(c);
  // Dropping "&" leaves the spaces on both sides of it, so the expected name has two in a row.
  ASSERT_EQ(folder.filename().string(), "Friends  Family (" + key8 + ")");

  const filetest::Bytes first_png = filetest::png(5000, 20, 20, 1);
  const filetest::Bytes second_png = filetest::png(7000, 30, 30, 2);
  std::string first_id, second_id;
  std::optional<BackupInfo> info, rerun;
  std::int64_t before = 0, after = 0;

  // Results leave the coroutine through the captured variables. ASSERT macros expand to a plain
  // return, which a coroutine can't contain, so the checks in here are EXPECTs and the fatal ones
  // come after it.
  hubtest::run_on(rt.io, [&]() -> asio::awaitable<void> {
    auto owner = co_await hubtest::TestClient::connect(*rt.endpoint, server.address(), server.pin());
    const auto owner_id = crypto::new_identity();
    ServerFrame ready = co_await owner.login(owner_id, server.owner_code(), "Owner");
    auto* r = std::get_if<ev::Ready>(&ready.ev);
    EXPECT_TRUE(r && r->me.role == MemberRole::Owner);
    const std::int64_t channel = text_channel(ready);
    for (int i = 1; i <= 3; ++i) {
      req::SendMessage m;
      m.channel_id = channel;
      m.content = "message " + std::to_string(i);
      m.nonce = "n" + std::to_string(i);
      Request send = m;
      (void)co_await hubtest::call(owner, static_cast<std::uint64_t>(10 + i), send);
    }

    auto member = co_await hubtest::TestClient::connect(*rt.endpoint, server.address(), server.pin());
    const auto member_id = crypto::new_identity();
    ServerFrame joined = co_await member.login(member_id, server.member_code(), "Member");
    EXPECT_TRUE(hubtest::is_ready(joined));
    // The pictures go up on the member's connection, so finding them in the owner's backup shows
    // that it covers other people's files too.
    filetest::FileClient uploads{member.conn};
    filetest::Transfer a = co_await uploads.put(FileKind::Avatar, first_png);
    filetest::Transfer b = co_await uploads.put(FileKind::Avatar, second_png);
    EXPECT_TRUE(a.reply && a.reply->ok && b.reply && b.reply->ok);
    if (a.reply) first_id = a.reply->id;
    if (b.reply) second_id = b.reply->id;

    // now_ms is left at its default here, so the time of the backup can't be known exactly and is
    // bracketed by before and after instead.
    BackupJob job;
    job.connection = owner.conn;
    job.folder = folder;
    job.key = server.key();
    job.name = "Friends & Family!";
    job.host = "127.0.0.1";
    job.port = server.port();
    before = static_cast<std::int64_t>(control::now_ms());
    auto made = co_await make_backup(job);
    after = static_cast<std::int64_t>(control::now_ms());
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.message());
    if (made.ok()) info = *made;

    // Truncate one stored file; the rerun fetches it alone.
    std::filesystem::resize_file(folder / "files" / first_id, 10);
    // Truncating keeps the inode, so both numbers describe the files as the rerun finds them. A
    // file replaced by renaming a new one over it changes inode, since both exist at once; an
    // untouched file keeps its own.
    const ino_t kept_inode = inode_of(folder / "files" / second_id);
    const ino_t truncated_inode = inode_of(folder / "files" / first_id);
    auto again = co_await make_backup(job);
    EXPECT_TRUE(again.ok()) << (again.ok() ? "" : again.message());
    if (again.ok()) rerun = *again;
    EXPECT_EQ(inode_of(folder / "files" / second_id), kept_inode);
    EXPECT_NE(inode_of(folder / "files" / first_id), truncated_inode);
  }, 60s);

  ASSERT_TRUE(info && rerun);
  EXPECT_EQ(info->key, server.key());
  EXPECT_EQ(info->name, "Friends & Family!");
  EXPECT_EQ(info->host, "127.0.0.1");
  EXPECT_EQ(info->port, server.port());
  EXPECT_GE(info->last_backup, before);
  EXPECT_LE(info->last_backup, after);
  EXPECT_EQ(info->files, 2u);
  const auto db_size = std::filesystem::file_size(folder / "database" / "latest.db");
  // Adds the pictures' full sizes, not the 10 bytes one was cut to, because info comes from the
  // first run, before the truncation.
  EXPECT_EQ(info->bytes, first_png.size() + second_png.size() + db_size);
  EXPECT_EQ(info->server_version, "0.6.4");
  auto on_disk = BackupInfo::parse(slurp(folder / "server.json"));
  ASSERT_TRUE(on_disk.ok());
  // The second run replaced server.json, so it must match rerun rather than info.
  EXPECT_EQ(*on_disk, *rerun);
  EXPECT_EQ(slurp(folder / "server.json"), rerun->serialize());

  // The identity, byte for byte, private.
  EXPECT_EQ(slurp(folder / "identity" / "server-cert.der"), slurp(server.data() / "server-cert.der"));
  EXPECT_EQ(slurp(folder / "identity" / "server-key.der"), slurp(server.data() / "server-key.der"));
  // Two empty strings would also pass the comparison above, so the key must be shown to have
  // content.
  EXPECT_FALSE(slurp(folder / "identity" / "server-key.der").empty());
  EXPECT_EQ(mode_of(folder / "identity" / "server-cert.der"), 0600u);
  EXPECT_EQ(mode_of(folder / "identity" / "server-key.der"), 0600u);

  // The stored files, whole again after the rerun.
  const std::string first_text(first_png.begin(), first_png.end());
  const std::string second_text(second_png.begin(), second_png.end());
  EXPECT_EQ(slurp(folder / "files" / first_id), first_text);
  EXPECT_EQ(slurp(folder / "files" / second_id), second_text);
  EXPECT_EQ(mode_of(folder / "files" / first_id), 0644u);

  // Folders private; one stamped snapshot (both runs share a minute or two)
  // equal to latest.db, both private, and no partial files left.
  for (auto sub : {"", "identity", "files", "database"}) EXPECT_EQ(mode_of(folder / sub), 0700u) << sub;
  std::vector<std::filesystem::path> stamped;
  for (const auto& e : std::filesystem::directory_iterator(folder / "database")) {
    EXPECT_NE(e.path().extension(), ".partial");
    if (e.path().filename() != "latest.db") stamped.push_back(e.path());
  }
  // Asks for at least one rather than exactly one: stamps go down to the minute, so two runs in
  // different minutes leave two names.
  ASSERT_FALSE(stamped.empty());
  const std::string latest = slurp(folder / "database" / "latest.db");
  EXPECT_EQ(slurp(stamped.back()), latest);
  EXPECT_EQ(mode_of(stamped.back()), 0600u);
  EXPECT_EQ(mode_of(folder / "database" / "latest.db"), 0600u);
  EXPECT_TRUE(parse_snapshot_stamp(stamped.back().stem().string()).has_value());

  // Opens the copy as a database, which shows that the snapshot can be queried and holds the three
  // messages posted above.
  testing::SqlPeek peek(folder / "database" / "latest.db");
  auto rows = peek.rows("SELECT content FROM messages ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][0], "message 3");

  EXPECT_EQ(slurp(folder / "READ ME.txt"), std::string(README_TEXT));
}

}  // namespace
}  // namespace tovra::backup
