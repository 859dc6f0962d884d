// Backup items from a scripted peer on real QUIC: every failure of a fetch
// and of a backup has its text, and ids that are not stored-file ids are
// never asked for.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/backup/backup_job.h"
#include "engine/backup/fetch_item.h"
#include "engine/backup/layout.h"
#include "engine/backup/tests/real_server.h"
#include "engine/backup/tests/scripted_peer.h"
#include "engine/backup/tests/test_util.h"
#include "proto/file_stream.h"

namespace tovra::backup {
namespace {

using namespace std::chrono_literals;
using backuptest::Answer;
using backuptest::Bytes;

// For peers that hold back on purpose: each such case ends after about 400 ms of waiting instead
// of the full default.
FetchLimits quick_limits() {
  FetchLimits l;
  l.reply = 400ms;
  l.download = 400ms;
  return l;
}

// For cases whose outcome comes from what the peer sends. The wide margin keeps a slow machine
// from turning them into timeouts.
FetchLimits patient_limits() {
  FetchLimits l;
  l.reply = 15s;
  l.download = 15s;
  return l;
}

TEST(FetchItem, OutcomesTable) {
  enginetest::ClientRuntime rt;
  backuptest::ScriptedPeer peer(rt.io);
  struct Case {
    std::string item;
    Answer answer;
    std::string expected;  // error text; empty: success with the bytes
  };
  // Announces 10 bytes and sends 5, then the stream ends. The next one is the reverse, 5 bytes
  // sent against 3 announced; both must give the same error text.
  Answer short_body = Answer::text("12345");
  short_body.size = 10;
  Answer long_body = Answer::text("12345");
  long_body.size = 3;
  // One byte over 8 GiB (8 x 1024 x 1024 x 1024 = 8589934592). No body is set, so the error has to
  // come from the announced size alone.
  Answer huge;
  huge.size = 8'589'934'593;
  // Sits exactly on the limit, so it must get past the size check. The stream then stays open
  // without data, and the case ends in the download timeout instead of "too big".
  Answer exactly_max = Answer::text("");
  exactly_max.size = 8'589'934'592;
  exactly_max.hold_open = true;
  // Sends the same 5 of 10 bytes as the short case but keeps the stream open, which must be told
  // apart as a timeout rather than a cut.
  Answer slow = Answer::text("12345");
  slow.size = 10;
  slow.hold_open = true;
  Answer mute;
  mute.kind = Answer::Kind::mute;
  // Ending the stream without a reply must read the same to the user as never answering at all.
  Answer ended;
  ended.kind = Answer::Kind::end_without_reply;
  const std::vector<Case> cases{
      {"fine", Answer::text("hello"), ""},
      {"empty", Answer::text(""), ""},
      {"gone", Answer::refused("That file is gone."), "That file is gone."},
      {"short", short_body, "the download was cut short"},
      {"long", long_body, "the download was cut short"},
      {"huge", huge, "too big (8589934593 bytes)"},
      {"max", exactly_max, "the download took too long"},  // 8 GiB is allowed, then the wait runs out
      {"slow", slow, "the download took too long"},
      {"mute", mute, "the server didn't answer"},
      {"ended", ended, "the server didn't answer"},
  };
  for (const auto& c : cases) peer.answer(c.item, c.answer);

  hubtest::run_on(rt.io, [&]() -> asio::awaitable<void> {
    // All cases share this one connection, so a fetch that fails or times out must leave it usable
    // for the next one.
    quic::Connection conn = co_await peer.connect(*rt.endpoint);
    for (const auto& c : cases) {
      // Only the peers that hold back wait out the short limits; the others
      // may take their time on a busy machine.
      const bool waits_out = c.expected == "the download took too long" || c.expected == "the server didn't answer";
      auto got = co_await fetch_item(conn, c.item, waits_out ? quick_limits() : patient_limits());
      if (c.expected.empty()) {
        EXPECT_TRUE(got.ok()) << c.item << ": " << (got.ok() ? "" : got.message());
        if (got.ok()) {
          EXPECT_EQ(*got, c.answer.bytes) << c.item;
        }
      } else {
        // An unexpected success turns into an empty string here, which can't equal the non-empty
        // text expected in this branch.
        EXPECT_EQ(got.ok() ? "" : got.message(), c.expected) << c.item;
      }
    }
    conn.close(0, "");
  });
}

// Runs one make_backup against a scripted peer. The order of the fields matters: peer is built
// from rt.io and folder from root, and destruction goes the other way, so the runtime outlives the
// peer.
struct BackupFixture {
  enginetest::ClientRuntime rt;
  backuptest::ScriptedPeer peer{rt.io};
  backuptest::TempDir root;
  std::filesystem::path folder = root.path() / "Test (abcdefgh)";

  // Covers the four items asked for whatever the manifest lists. Each stored file needs its own
  // answer under "file:" and its id, which the tests add themselves.
  void standard_answers(const BackupManifest& m, Bytes database) {
    peer.answer("manifest", Answer::text(write_backup_manifest(m)));
    peer.answer("server-cert.der", Answer::text("CERT"));
    peer.answer("server-key.der", Answer::text("KEY"));
    peer.answer("database", Answer::data(std::move(database)));
  }

  Result<BackupInfo> run_backup(FetchLimits limits = patient_limits()) {
    // Stays empty if the coroutine ends before make_backup returns, and the last line then turns
    // that into an ordinary error instead of reading an empty optional.
    std::optional<Result<BackupInfo>> out;
    hubtest::run_on(rt.io, [&]() -> asio::awaitable<void> {
      BackupJob job;
      job.connection = co_await peer.connect(*rt.endpoint);
      job.folder = folder;
      job.key = "abcdefgh";
      job.name = "Test";
      job.limits = limits;
      // A fixed clock makes last_backup exact: these milliseconds are 2026-06-15 10:30 UTC.
      job.now_ms = [] { return std::int64_t{1'781'519'400'000}; };
      out.emplace(co_await make_backup(job));
      job.connection.close(0, "");
    });
    return out ? std::move(*out) : Result<BackupInfo>(make_error("did not run"));
  }
};

// The kind of a failed fetch: the server's refusals are told from the
// transport's failures, and a refusal for a file it no longer has (as the
// server words it, bare or after its own cause) is Gone.
TEST(FetchItem, FailureKinds) {
  enginetest::ClientRuntime rt;
  backuptest::ScriptedPeer peer(rt.io);
  Answer mute;
  mute.kind = Answer::Kind::mute;
  struct Case {
    std::string item;
    Answer answer;
    FetchFailure kind;
  };
  // The position of the phrase decides. "caused" ends with "That file is gone." and counts as
  // Gone; "gone elsewhere" has the same words followed by more text and is a plain refusal.
  const std::vector<Case> cases{
      {"bare", Answer::refused("That file is gone."), FetchFailure::Gone},
      {"caused", Answer::refused("The server couldn't read its file:x: That file is gone."), FetchFailure::Gone},
      {"owner", Answer::refused("Only the server's owner can back it up."), FetchFailure::Refused},
      {"gone elsewhere", Answer::refused("That file is gone. Or not."), FetchFailure::Refused},
      {"mute", mute, FetchFailure::Other},
  };
  for (const auto& c : cases) peer.answer(c.item, c.answer);
  hubtest::run_on(rt.io, [&]() -> asio::awaitable<void> {
    quic::Connection conn = co_await peer.connect(*rt.endpoint);
    for (const auto& c : cases) {
      // This sink accepts each chunk and drops it, so a failure seen here can't come from the
      // writing side.
      auto got = co_await fetch_item_into(conn, c.item, [](std::span<const std::uint8_t>) { return Status{}; },
                                          c.kind == FetchFailure::Other ? quick_limits() : patient_limits());
      EXPECT_FALSE(got.ok()) << c.item;
      if (got.ok()) continue;
      EXPECT_EQ(got.error().kind, c.kind) << c.item;
      // Refusals must pass on the server's words unchanged. The mute peer sent none, so there is
      // nothing to compare for Other.
      if (c.kind != FetchFailure::Other) EXPECT_EQ(got.error().error.message, c.answer.error) << c.item;
    }
    conn.close(0, "");
  });
}

TEST(MakeBackup, OnlyStoredFileIdsAreFetchedButAllSizesCount) {
  BackupFixture f;
  const std::string good(32, 'a');
  // The last character is an uppercase hex digit, so this id must be accepted and asked for; it is
  // then skipped because the peer says the file is gone.
  const std::string gone = std::string(31, 'b') + "C";
  const std::string thirty_one(31, 'c');
  BackupManifest m;
  m.version = "0.6.4";
  m.name = "";  // empty: the client's name is kept
  // Two entries can't be stored-file ids: one is a path and one has 31 characters. The other two
  // are valid, and only the last can be delivered.
  m.files = {{"../x", 100}, {thirty_one, 200}, {gone, 300}, {good, 4}};
  f.standard_answers(m, backuptest::fake_database(20));
  f.peer.answer("file:" + good, Answer::text("GOOD"));
  f.peer.answer("file:" + gone, Answer::refused("That file is gone."));

  auto info = f.run_backup();
  ASSERT_TRUE(info.ok()) << info.message();
  // Counts the manifest's entries, not the files saved: all four are included although just one
  // reaches the disk.
  EXPECT_EQ(info->files, 4u);
  // The announced sizes give 604, and the 20-byte database makes 624.
  EXPECT_EQ(info->bytes, 100u + 200u + 300u + 4u + 20u);
  EXPECT_EQ(info->name, "Test");
  EXPECT_EQ(info->last_backup, 1'781'519'400'000);
  const auto asked = f.peer.asked();
  // Pins the order as well as the set: the manifest first since it names the files, then the
  // identity, the files in manifest order, and the database last. The two bad ids are absent.
  EXPECT_EQ(asked, (std::vector<std::string>{"manifest", "server-cert.der", "server-key.der", "file:" + gone,
                                             "file:" + good, "database"}));
  EXPECT_EQ(backuptest::slurp(f.folder / "files" / good), "GOOD");
  EXPECT_FALSE(std::filesystem::exists(f.folder / "files" / gone));
  EXPECT_FALSE(std::filesystem::exists(f.root.path() / "x"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.folder / "files"),
                          std::filesystem::directory_iterator()),
            1);
}

// Each case starts from answers that would make a good backup and spoils a single item, so the
// error text can be tied to that item.
TEST(MakeBackup, FailuresTable) {
  const std::string id(32, 'd');
  BackupManifest m;
  m.version = "0.6.4";
  m.name = "Test";
  m.files = {{id, 4}};
  struct Case {
    std::string what;
    std::function<void(backuptest::ScriptedPeer&)> break_it;
    std::string expected;
  };
  // A SQLite file opens with a 16-byte header string, so 15 bytes are one too few. In the manifest
  // case the text is well-formed JSON with a number where a list belongs; column 11 is the digit
  // 3.
  const std::vector<Case> cases{
      {"15-byte database",
       [](auto& p) { p.answer("database", Answer::data(backuptest::fake_database(15))); },
       "the server sent something that isn't a database"},
      {"database not SQLite", [](auto& p) { p.answer("database", Answer::text("GIF89a and then some")); },
       "the server sent something that isn't a database"},
      {"database longer than announced",
       [](auto& p) {
         // The 64 bytes would pass as a database, but only 40 are announced, so the transfer
         // itself has to fail.
         Answer a = Answer::data(backuptest::fake_database(64));
         a.size = 40;
         p.answer("database", a);
       },
       "the database: the download was cut short"},
      {"database refused",
       [](auto& p) { p.answer("database", Answer::refused("The server couldn't read its database: disk")); },
       "the database: The server couldn't read its database: disk"},
      {"manifest refused", [](auto& p) { p.answer("manifest", Answer::refused("Only the server's owner can back it up.")); },
       "the list of what to back up: Only the server's owner can back it up."},
      {"manifest not JSON", [](auto& p) { p.answer("manifest", Answer::text("{\"files\": 3}")); },
       "invalid type: integer `3`, expected a sequence at line 1 column 11"},
      {"key not answered",
       [](auto& p) {
         Answer mute;
         mute.kind = Answer::Kind::mute;
         p.answer("server-key.der", mute);
       },
       "the server's server-key.der: the server didn't answer"},
      {"file cut short",
       [&](auto& p) {
         // Two of the four announced bytes arrive. Unlike a file that is gone, a file cut short
         // must fail the whole backup.
         Answer a = Answer::text("DD");
         a.size = 4;
         p.answer("file:" + id, a);
       },
       "file " + id + ": the download was cut short"},
      // Only a refusal saying the file is gone is skipped.
      {"file refused",
       [&](auto& p) { p.answer("file:" + id, Answer::refused("Only the server's owner can back it up.")); },
       "file " + id + ": Only the server's owner can back it up."},
  };
  for (const auto& c : cases) {
    // A fresh peer and folder for each case, so nothing saved by an earlier one can satisfy or
    // upset the checks below.
    BackupFixture f;
    f.standard_answers(m, backuptest::fake_database(64));
    f.peer.answer("file:" + id, Answer::text("DDDD"));
    // Must come after the standard answers, because a later answer for the same item replaces the
    // earlier one.
    c.break_it(f.peer);
    const bool waits_out = c.expected.find("didn't answer") != std::string::npos;
    auto info = f.run_backup(waits_out ? quick_limits() : patient_limits());
    ASSERT_FALSE(info.ok()) << c.what;
    EXPECT_EQ(info.message(), c.expected) << c.what;
    // server.json is only written by a finished backup.
    EXPECT_FALSE(std::filesystem::exists(f.folder / "server.json")) << c.what;
    // A transfer that failed leaves no partial file, and a refused database
    // no snapshot.
    for (const auto& e : std::filesystem::recursive_directory_iterator(f.folder))
      EXPECT_NE(e.path().extension(), ".partial") << c.what << ": " << e.path();
    // is_empty throws on a missing path, so this also requires the database folder to have been
    // made before the failure, even when the manifest itself was refused.
    EXPECT_TRUE(std::filesystem::is_empty(f.folder / "database")) << c.what;
  }
}

TEST(MakeBackup, FolderThatCannotBeMade) {
  BackupFixture f;
  backuptest::spit(f.root.path() / "file", "x");
  // Puts the backup folder beneath a regular file, so creating it has to fail whatever rights the
  // test runs with.
  f.folder = f.root.path() / "file" / "Test (abcdefgh)";
  auto info = f.run_backup();
  ASSERT_FALSE(info.ok());
  // rfind from position 0 tests for a prefix. The operating system's own wording follows it and is
  // left out of the comparison.
  EXPECT_EQ(info.message().rfind("making the backup folder " + f.folder.string() + ": creating ", 0), 0u)
      << info.message();
  // The folders are made before anything is requested, so a bad destination costs no transfer.
  EXPECT_TRUE(f.peer.asked().empty());
}

}  // namespace
}  // namespace tovra::backup
