// Backup items over file streams: only the owner gets them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "proto/file_stream.h"
#include "server/hub/tests/file_fixture.h"

namespace tovra::filetest {
namespace {

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Fetches each kind of backup item as the owner and checks both the reply's header fields and the
// bytes that follow. Checks inside the coroutine are EXPECTs guarded by an if, because gtest's
// ASSERT macros contain a plain return, which a coroutine can't have.
TEST(FileBackup, OwnerGetsEveryItem) {
  FileCommunity c;
  const std::string owner = c.add_member(1, MemberRole::Owner);
  const Bytes older = png(700, 10, 10, 1);
  const Bytes newer = png(900, 10, 10, 2);
  // The clock moves 500 ms between the two uploads and their ids rise with it ('1...' then
  // '2...'), so the manifest order expected below, first then second, agrees with both time and
  // id.
  c.wall_ms = 1'700'000'000'000;
  const std::string first = c.plant_file(owner, FileKind::Avatar, older, std::string(32, '1'));
  c.wall_ms = 1'700'000'000'500;
  const std::string second = c.plant_file(owner, FileKind::Avatar, newer, std::string(32, '2'));
  // A row whose file is gone is left out of the manifest.
  const std::string gone = c.plant_file(owner, FileKind::Avatar, newer, std::string(32, '3'));
  // Only the file goes and its row stays, so the database copy counts three rows while the
  // manifest lists two files.
  std::filesystem::remove(c.files_dir() / gone);
  { std::ofstream(c.dir.path() / "server-cert.der", std::ios::binary) << "CERT"; }
  { std::ofstream(c.dir.path() / "server-key.der", std::ios::binary) << "KEY"; }

  c.run([&]() -> asio::awaitable<void> {
    FileClient o = co_await c.connect(owner);

    Transfer manifest = co_await o.backup("manifest");
    EXPECT_TRUE(manifest.reply && manifest.reply->ok) << manifest.failure;
    if (manifest.reply) {
      EXPECT_EQ(manifest.reply->id, "manifest");
      EXPECT_EQ(manifest.reply->mime, "");
      EXPECT_EQ(manifest.reply->size, manifest.data.size());
    }
    auto m = read_backup_manifest(text_of(manifest.data));
    EXPECT_TRUE(m.ok()) << text_of(manifest.data);
    if (m.ok()) {
      EXPECT_EQ(m->version, "0.6.4");
      EXPECT_EQ(m->name, "File Community");
      // A lower bound only: the test's clock stands at 1'700'000'000'500 by now, in milliseconds.
      EXPECT_GT(m->made_at, 1'600'000'000'000);
      using Entry = std::pair<std::string, std::uint64_t>;
      EXPECT_EQ(m->files, (std::vector<Entry>{{first, older.size()}, {second, newer.size()}}));
    }

    Transfer database = co_await o.backup("database");
    EXPECT_TRUE(database.reply && database.reply->ok) << (database.reply ? database.reply->error : database.failure);
    // The size announced in the reply must match the bytes received; with no reply the expected
    // size falls back to 0 instead of dereferencing nothing.
    EXPECT_EQ(database.reply ? database.reply->size : 0, database.data.size());
    // A valid SQLite file holding the community.
    const auto copy = c.dir.path() / "received.db";
    {
      // The enclosing block closes the stream, so the whole copy is written out before SQLite
      // opens it by path.
      std::ofstream out(copy, std::ios::binary);
      out.write(reinterpret_cast<const char*>(database.data.data()), static_cast<std::streamsize>(database.data.size()));
    }
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM files", -1, &st, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Counts first, second and the row whose file was removed.
    EXPECT_EQ(sqlite3_column_int(st, 0), 3);
    // The statement must be finalized before the close: sqlite3_close refuses with SQLITE_BUSY
    // while one is outstanding and the handle would stay open.
    sqlite3_finalize(st);
    sqlite3_close(raw);

    Transfer cert = co_await o.backup("server-cert.der");
    EXPECT_EQ(text_of(cert.data), "CERT");
    Transfer key = co_await o.backup("server-key.der");
    EXPECT_EQ(text_of(key.data), "KEY");
    EXPECT_TRUE(key.reply && key.reply->ok && key.reply->id == "server-key.der" && key.reply->size == 3);

    const std::string item = "file:" + second;
    Transfer file = co_await o.backup(item);
    EXPECT_TRUE(file.data == newer);
    EXPECT_TRUE(file.reply && file.reply->id == "file:" + second);
  });
  // The database copy never stays in the data folder.
  for (const auto& e : std::filesystem::directory_iterator(c.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("backup-")) << e.path();
}

// Each case sends one item name as one user and compares the whole reply with the expected
// failure. The non-owners ask for names the owner can fetch, so what refuses them is who they are,
// not the item.
TEST(FileBackup, RefusalsAndUnreadableItems) {
  FileCommunity c;
  const std::string owner = c.add_member(1, MemberRole::Owner);
  const std::string admin = c.add_member(2, MemberRole::Admin);
  const std::string member = c.add_member(3);
  const std::string stranger = user_id_of(4);  // no row at all
  // One character short of a file id, so the item is refused as unknown; 32 characters with no
  // stored file get "That file is gone." instead.
  const std::string thirty_one(31, 'a');
  struct Case {
    // Points at one of the four id strings above; the same address is the key into the clients
    // map, so those strings must outlive both.
    const std::string* who;
    std::string item;
    std::string error;
  };
  const std::string only = "Only the server's owner can back it up.";
  // Item names are matched exactly, so "Manifest" is unknown. The key file is a known name, but
  // this test never writes one, so the system's own error text comes back. The newline in the last
  // item returns unescaped in the reply; only the log escapes it.
  const std::vector<Case> cases = {
      {&admin, "manifest", only},
      {&member, "database", only},
      {&stranger, "manifest", only},
      {&owner, "file:" + thirty_one, "The server couldn't read its file:" + thirty_one + ": Unknown backup item."},
      {&owner, "file:../tovra.db", "The server couldn't read its file:../tovra.db: Unknown backup item."},
      {&owner, "file:" + std::string(32, 'c'), "The server couldn't read its file:" + std::string(32, 'c') +
                                                   ": That file is gone."},
      {&owner, "tovra.db", "The server couldn't read its tovra.db: Unknown backup item."},
      {&owner, "Manifest", "The server couldn't read its Manifest: Unknown backup item."},
      {&owner, "server-key.der", "The server couldn't read its server-key.der: No such file or directory"},
      {&owner, "bad\nitem", "The server couldn't read its bad\nitem: Unknown backup item."},
  };
  c.run([&]() -> asio::awaitable<void> {
    std::map<const std::string*, FileClient> clients;
    // One client per user serves all of that user's cases, so the owner's client must still work
    // after each of its seven failures.
    for (const std::string* who : {&owner, &admin, &member, &stranger}) clients[who] = co_await c.connect(*who);
    for (const auto& k : cases) {
      Transfer t = co_await clients[k.who].backup(k.item);
      EXPECT_TRUE(t.reply.has_value()) << k.item << ": " << t.failure;
      if (t.reply) {
        EXPECT_EQ(*t.reply, framing::failed_file_reply(k.error)) << k.item;
      }
      EXPECT_TRUE(t.data.empty());
    }
  });
  // Failures are logged with the item escaped, so a peer can't forge lines.
  EXPECT_TRUE(c.log.contains("backup of bad\\nitem failed: Unknown backup item."));
  EXPECT_TRUE(c.log.contains("backup of server-key.der failed: No such file or directory"));
  // Refusing a non-owner is not logged as a failed backup. The owner's failed "Manifest" doesn't
  // disturb this check, as its capital M makes a different line.
  EXPECT_FALSE(c.log.contains("backup of manifest failed"));
}

}  // namespace
}  // namespace tovra::filetest
