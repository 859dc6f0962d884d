#pragma once
// One backup of a community over a live, logged-in connection, into that
// community's backup folder (layout.h). The engine decides who may back up
// and keeps the per-server status; this is the transfer and the writing.
#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/backup/fetch_item.h"
#include "proto/backup_info.h"
#include "proto/result.h"
#include "quic/connection.h"

namespace tovra::backup {

inline constexpr std::string_view NOT_A_DATABASE_TEXT = "the server sent something that isn't a database";
// Log target of the backup lines.
inline constexpr const char* LOG_TARGET = "tovra_engine::backup";

struct BackupJob {
  quic::Connection connection;     // the session's live connection
  std::filesystem::path folder;    // server_folder(root, key, name): the only source of the path
  std::string key;                 // the server key
  std::string name;                // the community's name as the client knows it
  std::string host;                // of the saved server entry; empty without one
  std::uint16_t port = 0;          // of the saved server entry; 0 without one
  FetchLimits limits;
  // Wall clock in Unix milliseconds (control::now_ms when empty): the
  // finishing time and, in local time, the snapshot's stamp.
  std::function<std::int64_t()> now_ms;
};

// Makes one backup, one item after another:
//  1. the folder and its subfolders (make_server_folders);
//  2. "manifest", parsed as a BackupManifest;
//  3. "server-cert.der" and "server-key.der" into identity/ (private);
//  4. each listed file into files/{id}, skipping ids that are not 32 hex
//     digits, files already present with the listed size, and files the
//     server reports gone (FetchFailure::Gone);
//  5. "database", which must start with the SQLite header, into
//     database/{stamp}.db and database/latest.db (private);
//  6. prune_snapshots on database/;
//  7. server.json (BackupInfo: the manifest's name, else `name`; "files" the
//     number of listed files, skipped ones included; "bytes" their listed
//     sizes plus the database's length);
//  8. READ ME.txt (a failure is ignored); an info line "backed up to {folder}".
// Errors, the cause after ": ": "making the backup folder {folder}: {}",
// "the list of what to back up: {}", the manifest parser's fault, "the
// server's {item}: {}", "file {id}: {}", "the database: {}",
// NOT_A_DATABASE_TEXT, and the writers' "writing {path}: {}". Files written
// before a failure stay; server.json is only replaced by a finished backup.
// Blocking file work runs on the calling coroutine's thread.
asio::awaitable<Result<BackupInfo>> make_backup(BackupJob job);

}  // namespace tovra::backup
