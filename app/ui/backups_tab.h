#pragma once
// The Backups tab of the server settings: what the automatic backups are,
// the status line (running, the last backup time, or none yet), the last
// failure, the server's backup folder, "Back up now", "Open folder",
// "Change folder…" and the privacy hint. The folder's server.json is read
// only when the tab opens, when the folder changes and when a backup ends;
// what it said is kept in the App between frames.
//
// Thread: the GUI thread, under the shared state's read lock (the engine's
// folder questions are safe there).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/backup/status.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct DialogState;
struct FrameContext;
}

namespace tovra::app::dialogs {

// What the tab remembers between frames.
struct BackupTabMemory {
  std::string server;
  std::filesystem::path folder;
  std::uint64_t frame = 0;  // the App frame it was last drawn in
  backup::BackupStatus status;  // as that frame saw it
  std::optional<std::int64_t> manifest_time;  // server.json's last backup, when readable
};

// The status line: "Backing up now…" while one runs; else "Last backed up
// {}" with the status's time, else server.json's; else "Not backed up yet".
// The time is local, kBackupTimeFormat; out of range it is empty.
std::string backup_status_line(const backup::BackupStatus* status, std::optional<std::int64_t> manifest_time);

void backups_tab(const FrameContext& ctx, DialogState& dialog_state, const state::SharedState& s,
                 const std::string& server);

}  // namespace tovra::app::dialogs
