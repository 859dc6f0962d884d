#pragma once
// Housekeeping of the files folder: every 600 s the store gives up the rows
// of stored files that nothing has used for an hour (attachments never sent,
// pictures that are no avatar, icon or emoji), and their files are shredded.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "proto/result.h"
#include "server/hub/hub.h"
#include "server/store/db.h"

namespace tovra::lib {

// Time between two sweeps; the first comes one period after the start.
inline constexpr std::chrono::seconds kCleanupPeriod{600};
// Files younger than this are never collected, used or not.
inline constexpr std::int64_t kUnusedFileAgeMs = 3'600'000;

// One sweep: db::collect_unused_files with kUnusedFileAgeMs (the store's
// clock decides the age), then hub::wipe_file on the Hub::file_path of each
// returned id whose file exists; ids that are no valid file id are skipped.
// Result: the ids whose rows went. Logs nothing. Blocking (store and file
// system); any thread.
std::vector<std::string> sweep_unused_files(hub::Hub& hub);

// What the start-up sweep removed.
struct LeftoverFiles {
  std::size_t unfinished = 0;  // "*.part": uploads cut short by a crash or a shutdown
  std::size_t unnamed = 0;     // files no stored-file row names (an upload stopped between rename and row)
};

// Start-up: shreds (hub::wipe_file) every regular file or link of
// `files_dir` whose name ends in ".part" or that no row of the store names.
// Run before serving, so no upload is under way. A missing folder is
// nothing to do. Errors: the store's (nothing is removed then), or the
// folder's listing error. Blocking.
Result<LeftoverFiles> remove_leftover_files(db::Db& db, const std::filesystem::path& files_dir);

// Sleeps `period`, sweeps on the blocking pool, and again, forever; it ends
// only when its runtime stops (cancellation). Started once by the server's
// run.
asio::awaitable<void> cleanup_task(std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds period = kCleanupPeriod);

}  // namespace tovra::lib
