#pragma once
// The engine's backups of the servers the user owns: who may back up
// (SharedState::can_back_up), one backup with its per-server status in the
// shared state (backup::run), the automatic task of each login and the task
// of the back-up button. The transfer and the files are engine/backup/.
//
// Locks: a run takes the shared state's write lock twice for a moment (to
// set and to clear `running`), its read lock once, the config lock and the
// sessions lock once each, one at a time and never across a fetch or a
// write. The `running` flag, tested and set under the write lock, makes the
// backups of one server exclusive whoever starts them.
#include <asio.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "proto/backup_info.h"
#include "proto/result.h"
#include "quic/connection.h"

namespace tovra::backup {

inline constexpr std::string_view NOT_OWNER_TEXT =
    "Only the server's owner can back it up (and the server needs updating to 0.6.1 or newer).";
inline constexpr std::string_view ALREADY_RUNNING_TEXT = "A backup of this server is already running.";
inline constexpr std::string_view NOT_CONNECTED_TEXT = "Not connected to the server right now.";

// The config's backup_dir, else Documents, else the data folder, plus
// ROOT_FOLDER_NAME for the last two. Takes the config lock.
std::filesystem::path backup_root(EngineShared& shared);

// backup_root joined with folder_name(key, name). Takes the config lock.
std::filesystem::path server_folder(EngineShared& shared, std::string_view key, std::string_view name);

// Makes one backup of the server over its session's live connection into
// its folder (named after the community's name as the shared state holds
// it). Fails with NOT_OWNER_TEXT (nothing changes), ALREADY_RUNNING_TEXT
// (the status stays as the other backup leaves it), NOT_CONNECTED_TEXT or an
// error of make_backup; in the last two cases the status records the error.
// A success records its time and clears the error. Asks for a repaint when
// the status changed.
asio::awaitable<Result<BackupInfo>> run(std::shared_ptr<EngineShared> shared, std::string key);

// Starts auto_backup_task on the engine's runtime; returns at once. The
// session task calls it after each login.
void start_auto_backup(std::shared_ptr<EngineShared> shared, std::string key, quic::Connection connection);

// The automatic backup of one connection: BackupTiming::first_check after
// the login and then every check_every until the connection closes, a run
// when the user owns the server and the last backup (this run's status,
// else server.json) is an hour old or more. A failure is logged ("backup
// failed: {error}") and queued as the notice "Couldn't back up {name}:
// {error}".
asio::awaitable<void> auto_backup_task(std::shared_ptr<EngineShared> shared, std::string key,
                                       quic::Connection connection);

}  // namespace tovra::backup

namespace tovra::lib {

// The back-up button's task: run, then the notice "Backed up {name} ({n}
// files)." or the error notice "Couldn't back up the server: {error}", and
// a repaint.
asio::awaitable<void> back_up_task(std::shared_ptr<EngineShared> shared, std::string key);

}  // namespace tovra::lib
