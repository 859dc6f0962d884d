#pragma once
// The wizard's first page: the two roads (rent a server, or use one the user
// has), the new server's name, and the backup to restore it from. A backup
// folder comes back from the folder chooser with the restore purpose and is
// checked here before the wizard takes it.
//
// Thread: the GUI thread (accept_backup_folder reads two small files).
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/toolkit/create_wizard.h"

namespace tovra::app::create {

inline constexpr std::string_view kNotABackup =
    "That folder isn't a Tovra server backup (it needs server.json and database/latest.db).";

// Takes `folder` as the restore source when its server.json reads and its
// database/latest.db is a regular file (links followed): the server's name
// becomes the backup's and restore_error is cleared. Otherwise restore and
// the name stay and restore_error says why.
void accept_backup_folder(CreateWizard& wizard, const std::filesystem::path& folder);

// "{name} — backed up {date}, {files} files. ..." for a chosen backup; the
// date is local time as "Mar 5, 2026 at 3:07 PM" ("" outside the calendar).
std::string restore_line(const BackupSummary& backup);

void choice_page(CreateWizard& wizard, bool& close_requested);

}  // namespace tovra::app::create
