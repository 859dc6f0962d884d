/*
 * Draws the backup tab from two sources: the engine's status in the shared state and the last
 * backup time read from server.json. Each draw copies the status, asks for the folder and lets the
 * remembered reading decide whether the file must be read again, then builds the status line from
 * both. Back up now only asks the engine to start, so its progress shows in later frames.
 */
#include "app/ui/backups_tab.h"

#include <imgui.h>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/folder_open.h"
#include "app/images/file_choosers.h"
#include "app/base/local_time.h"
#include "app/base/log.h"
#include "proto/backup_info.h"

namespace tovra::app::dialogs {
namespace {

// server.json's time, or none when the folder has no readable one.
std::optional<std::int64_t> manifest_time(const std::filesystem::path& folder) {
  const auto info = backup::read_manifest(folder);
  return info ? std::optional(info->last_backup) : std::nullopt;
}

// The memory for this frame: server.json read again when the tab was not
// drawn last frame (it just opened), shows another server or folder, or a
// backup ended since (the status changed and none runs now).
BackupTabMemory& remember(const FrameContext& ctx, DialogState& dialog_state, const std::string& server,
                          const std::filesystem::path& folder, const backup::BackupStatus& now) {
  std::optional<BackupTabMemory>& mem = dialog_state.backup_tab;
  // The empty check comes first because the other tests dereference the memory. A tab last drawn
  // in frame 41 keeps its reading in frame 42, but in frame 43 the gap forces a new read.
  const bool fresh = !mem || mem->server != server || mem->folder != folder || mem->frame + 1 != ctx.frame ||
                     (mem->status != now && !now.running);
  if (fresh) mem = BackupTabMemory{server, folder, 0, {}, manifest_time(folder)};
  mem->frame = ctx.frame;
  // Stored after the comparison, also while a backup runs, so the next frame compares against the
  // latest status and a finished backup causes one read, not one per frame.
  mem->status = now;
  return *mem;
}

}  // namespace

std::string backup_status_line(const backup::BackupStatus* status, std::optional<std::int64_t> manifest_time) {
  if (status && status->running) return "Backing up now…";
  // The status's own time wins whenever it has one; the manifest's time fills in only when there
  // is no status or it records no finished backup.
  const std::optional<std::int64_t> at = status && status->last_done ? status->last_done : manifest_time;
  if (at) return "Last backed up " + local_time_text(*at, kBackupTimeFormat);
  return "Not backed up yet";
}

void backups_tab(const FrameContext& ctx, DialogState& dialog_state, const state::SharedState& s,
                 const std::string& server) {
  const auto found = s.backups.find(server);
  // A server without an entry gets a default status, so the rest of the tab needs no null check.
  const backup::BackupStatus now = found == s.backups.end() ? backup::BackupStatus{} : found->second;
  const std::filesystem::path folder = ctx.engine.backup_folder(server);
  const BackupTabMemory& mem = remember(ctx, dialog_state, server, folder, now);

  section_label("Backups on this PC");
  muted("While Tovra is open, everything on this server is copied to this PC every hour: messages, channels, "
        "members, roles, emoji, pictures and files, and the server's identity. If the VPS is lost, replaced or you "
        "stop paying for it, set up a new one with Restore from a backup and the server comes back exactly as it "
        "was, as the same server for everyone.");
  space(8);
  wrapped(kBodyText, colour::kText, backup_status_line(&now, mem.manifest_time));
  if (now.last_error) wrapped(kBodyText, kErrorColour, "The last try failed: " + *now.last_error);
  space(4);
  wrapped(kHintText, kHintColour, folder.string());
  space(8);
  {
    ButtonRow row;
    row.place(primary_size("Back up now"));
    // The engine starts the backup on its own runtime; the status follows.
    if (primary("Back up now", ImVec2(100, 34), !now.running)) ctx.engine.back_up(server);
    row.place(plain_size("Open folder"));
    // The click is tested first, so the folder is opened, and a failure logged, only in the frame
    // of the click.
    if (plain("Open folder") && !open_backup_folder(ctx.platform, ctx.engine.backup_root(), folder))
      logger("tovra::app")->warn("the backup folder could not be opened");
    row.place(plain_size("Change folder…"));
    if (plain("Change folder…"))
      images::request_folder_pick(images::FolderPurpose::BackupFolder, "Where to keep server backups", [] {});
    // This asks about the last item submitted, so it must stay directly after the Change folder
    // button.
    if (ImGui::IsItemHovered()) tooltip("A OneDrive, Dropbox or Google Drive folder keeps a copy online too");
  }
  space(8);
  hint("The backup includes direct messages and the server's private key: keep the folder to yourself.");
}

}  // namespace tovra::app::dialogs
