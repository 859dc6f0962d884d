// Backups through the engine against the built tovra-server on loopback:
// the back-up button's notice and status, a second backup while one runs, a
// lost connection, an admin who is not the owner, and the automatic backup
// of a login reading the last backup time from server.json.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/backup/folders.h"
#include "engine/backups.h"
#include "engine_fixture.h"
#include "proto/base64.h"
#include "proto/crypto/now.h"
#include "quic/identity.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::enginetest {
namespace {

namespace fs = std::filesystem;

const std::string kNotOwner =
    "Couldn't back up the server: Only the server's owner can back it up (and the server needs updating to 0.6.1 "
    "or newer).";

std::string server_key(const ServerProcess& server) {
  const std::string der = testing::read_file(server.data() / "server-cert.der");
  return base64::encode(quic::sha256(std::span(reinterpret_cast<const std::uint8_t*>(der.data()), der.size())));
}

bool connected(const Engine& e, const std::string& key) {
  return eventually([&] { return is(status_of(e, key), state::ConnState::Connected); });
}

bool has_notice(const Engine& e, const std::string& text, bool error) {
  auto st = e.record()->state.read();
  for (const auto& n : st->notices)
    if (n.text == text && n.error == error) return true;
  return false;
}

std::string notices_text(const Engine& e) {
  std::string out;
  auto st = e.record()->state.read();
  for (const auto& n : st->notices) out += (n.error ? "[error] " : "[info] ") + n.text + "\n";
  return out;
}

std::optional<backup::BackupStatus> status(const Engine& e, const std::string& key) {
  auto st = e.record()->state.read();
  auto it = st->backups.find(key);
  if (it == st->backups.end()) return std::nullopt;
  return it->second;
}

// An engine whose backups go under `root`.
Engine engine_backing_up_to(const fs::path& folder, const fs::path& root,
                            const std::function<void(EngineOptions&)>& adjust = {}) {
  auto o = test_options(folder);
  o.session_timing.retry_delay = [](std::uint32_t) { return std::chrono::milliseconds(200); };
  if (adjust) adjust(o);
  Engine e = start_engine(std::move(o));
  std::lock_guard lock(e.record()->config_mu);
  e.record()->config.backup_dir = root;
  return e;
}

std::int64_t first_text_channel(const Engine& e, const std::string& key) {
  auto st = e.record()->state.read();
  for (const auto& c : st->find_server(key)->channels)
    if (c.kind == ChannelKind::Text) return c.id;
  return 0;
}

// The folder of a saved server: the chosen root, else the data folder (no
// Documents folder here), and the community's name as the state holds it.
TEST(EngineBackup, BackupFolderOfASavedServer) {
  TempDir client, config_home, root;
  const std::string key = "ab-cd_efgh123";
  testing::write_file(client.path() / "config.json",
                      R"({"servers":[{"key":")" + key + R"(","host":"127.0.0.1","port":9,"name":"Saved"}]})");
  ::setenv("XDG_CONFIG_HOME", config_home.path().c_str(), 1);  // no user-dirs.dirs
  Engine e = start_engine(test_options(client.path()));
  {
    auto st = e.record()->state.write();
    st->find_server(key)->info.name = "Game Night!";
  }
  EXPECT_EQ(e.backup_folder(key), client.path() / "Tovra Server Backups" / "Game Night (abcdefgh)");
  {
    std::lock_guard lock(e.record()->config_mu);
    e.record()->config.backup_dir = root.path();
  }
  EXPECT_EQ(e.backup_folder(key), root.path() / "Game Night (abcdefgh)");
  EXPECT_EQ(e.backup_folder("unknown"), root.path() / "Server (unknown)");
  EXPECT_EQ(e.backup_root(), root.path());
  {
    // The interface asks while its frame holds a read and a writer waits.
    std::optional frame(e.record()->state.read());
    std::thread writer([&] { (void)e.record()->state.write(); });
    while (!e.record()->state.writer_waiting()) std::this_thread::yield();
    EXPECT_EQ(e.backup_folder(key), root.path() / "Game Night (abcdefgh)");
    frame.reset();
    writer.join();
  }
  // Never backed up, and not the owner of anything yet.
  EXPECT_FALSE(state::SharedState::can_back_up(e.record()->state, key));
  EXPECT_TRUE(e.record()->state.read()->backups.empty());
}

TEST(EngineBackup, OwnerBacksUpThenASecondAtOnceThenWithoutConnection) {
  ServerProcess server("Friends & Family!");
  TempDir client, root;
  Engine e = engine_backing_up_to(client.path(), root.path());
  auto joined = e.join(server.owner_link());
  ASSERT_TRUE(joined.ok()) << joined.message();
  const std::string key = *joined;
  ASSERT_TRUE(connected(e, key));
  EXPECT_TRUE(state::SharedState::can_back_up(e.record()->state, key));
  EXPECT_TRUE(e.record()->state.read()->can_back_up(key));
  EXPECT_FALSE(status(e, key).has_value());

  const std::int64_t channel = first_text_channel(e, key);
  ASSERT_NE(channel, 0);
  auto posted = Engine::session(*e.record(), key)->request(
      req::SendMessage{channel, "kept in the backup", std::nullopt, "nonce-backup-1", {}});
  ASSERT_FALSE(error_text(await_reply(*e.record(), std::move(posted))).starts_with("<no answer"));

  const fs::path folder = e.backup_folder(key);
  EXPECT_EQ(folder, backup::server_folder(root.path(), key, "Friends & Family!"));
  EXPECT_EQ(folder.filename().string().rfind("Friends  Family (", 0), 0u) << folder;

  e.back_up(key);
  ASSERT_TRUE(eventually([&] { return has_notice(e, "Backed up Friends & Family! (0 files).", false); }))
      << notices_text(e);
  auto done = status(e, key);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->running);
  ASSERT_TRUE(done->last_done);
  EXPECT_FALSE(done->last_error);
  auto info = backup::read_manifest(folder);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->last_backup, *done->last_done);
  EXPECT_EQ(info->key, key);
  EXPECT_EQ(info->port, server.port());
  EXPECT_EQ(testing::read_file(folder / "identity" / "server-key.der"),
            testing::read_file(server.data() / "server-key.der"));
  {
    testing::SqlPeek db(folder / "database" / "latest.db");
    EXPECT_EQ(db.one("SELECT count(*) FROM messages WHERE content = 'kept in the backup'"), "1");
  }

  // Two at once: one runs, the other is turned away without touching it.
  e.back_up(key);
  e.back_up(key);
  ASSERT_TRUE(eventually([&] {
    return has_notice(e, "Couldn't back up the server: A backup of this server is already running.", true);
  })) << notices_text(e);
  ASSERT_TRUE(eventually([&] {
    auto s = status(e, key);
    return s && !s->running && s->last_done != done->last_done;
  }));
  EXPECT_FALSE(status(e, key)->last_error);

  // The server goes away: the status keeps the last success and records why.
  const auto last_done = status(e, key)->last_done;
  const std::uint16_t port = server.port();
  server.stop();
  ASSERT_TRUE(eventually([&] { return !is(status_of(e, key), state::ConnState::Connected); }));
  e.back_up(key);
  ASSERT_TRUE(eventually([&] {
    return has_notice(e, "Couldn't back up the server: Not connected to the server right now.", true);
  })) << notices_text(e);
  auto after = status(e, key);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->running);
  EXPECT_EQ(after->last_done, last_done);
  EXPECT_EQ(after->last_error, "Not connected to the server right now.");

  // Back again (the engine then ends between connection attempts).
  server.start(port);
  ASSERT_TRUE(connected(e, key));
}

TEST(EngineBackup, AnAdminWhoIsNotTheOwnerIsTurnedAway) {
  ServerProcess server;
  TempDir a, b, root;
  Engine owner = engine_backing_up_to(a.path(), root.path());
  Engine admin = engine_backing_up_to(b.path(), root.path());
  auto key = owner.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(connected(owner, *key));
  ASSERT_TRUE(admin.join(server.invite_link()).ok());
  ASSERT_TRUE(connected(admin, *key));
  const std::string admin_id = admin.record()->state.read()->own_id;
  auto made_admin = Engine::session(*owner.record(), *key)->request(req::SetRole{admin_id, MemberRole::Admin});
  auto answer = await_reply(*owner.record(), std::move(made_admin));
  ASSERT_TRUE(answer && std::holds_alternative<ev::Ok>(*answer)) << error_text(answer);
  // A fresh login carries the new role.
  admin.reconnect(*key);
  ASSERT_TRUE(eventually([&] {
    auto st = admin.record()->state.read();
    const auto* s = st->find_server(*key);
    return s && s->status.state == state::ConnState::Connected && s->me && s->me->role == MemberRole::Admin;
  }));
  EXPECT_FALSE(state::SharedState::can_back_up(admin.record()->state, *key));

  admin.back_up(*key);
  ASSERT_TRUE(eventually([&] { return has_notice(admin, kNotOwner, true); })) << notices_text(admin);
  EXPECT_FALSE(status(admin, *key).has_value());
  EXPECT_FALSE(fs::exists(admin.backup_folder(*key)));
}

// The automatic backup of a login by the age of server.json's last backup:
// 61 minutes runs at the first check; 59 minutes waits for the check after
// the hour has passed (the test's clock jumps past it).
TEST(EngineBackup, AutomaticBackupFollowsTheLastBackupTime) {
  struct Case {
    const char* name;
    std::int64_t age_minutes;
  };
  for (const Case& c : {Case{"61 minutes", 61}, Case{"59 minutes", 59}}) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    TempDir client, root;
    const std::string key = server_key(server);
    const fs::path folder = backup::server_folder(root.path(), key, server.name());
    fs::create_directories(folder);
    const std::int64_t now = static_cast<std::int64_t>(control::now_ms());
    BackupInfo old;
    old.key = key;
    old.name = server.name();
    old.last_backup = now - c.age_minutes * 60'000;
    testing::write_file(folder / "server.json", old.serialize());

    auto skew = std::make_shared<std::atomic<std::int64_t>>(0);
    Engine e = engine_backing_up_to(client.path(), root.path(), [&](EngineOptions& o) {
      o.backup_timing.first_check = std::chrono::milliseconds(100);
      o.backup_timing.check_every = std::chrono::milliseconds(300);
      o.backup_timing.now_ms = [skew] { return static_cast<std::int64_t>(control::now_ms()) + skew->load(); };
    });
    auto joined = e.join(server.owner_link());
    ASSERT_TRUE(joined.ok()) << joined.message();
    ASSERT_EQ(*joined, key);
    ASSERT_TRUE(connected(e, key));

    if (c.age_minutes < 60) {
      // Several checks pass within the hour: nothing runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_FALSE(status(e, key).has_value());
      EXPECT_EQ(backup::read_manifest(folder)->last_backup, old.last_backup);
      skew->store(2 * 60'000);
    }
    ASSERT_TRUE(eventually([&] {
      auto s = status(e, key);
      return s && s->last_done && !s->running;
    })) << notices_text(e);
    auto info = backup::read_manifest(folder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->last_backup, *status(e, key)->last_done);
    EXPECT_GE(info->last_backup, old.last_backup + 3'600'000);
    EXPECT_TRUE(fs::exists(folder / "database" / "latest.db"));
    // A success adds no notice.
    EXPECT_TRUE(e.record()->state.read()->notices.empty()) << notices_text(e);
  }
}

}  // namespace
}  // namespace tovra::enginetest
