#pragma once
// The wizard's setup by hand: the server programs and the install script
// saved on this PC, and the commands that copy them to the machine and run
// the setup there. The folder, user and host go into the commands as they
// are while they hold only plain characters; otherwise that part is
// single-quoted, so a copied command never runs more than it says.
//
// Thread: the GUI thread ("Save the files" copies the programs there).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/create_wizard.h"
#include "app/toolkit/ui_action.h"

namespace tovra::app::create {

// The download folder of the desktop's user folders (XDG_DOWNLOAD_DIR in the
// environment, else in user-dirs.dirs) plus "Tovra server files"; without
// one, TMPDIR (else /tmp) plus the same.
std::filesystem::path default_files_folder();

// Opens the folder in the file manager (xdg-open, not waited for); a
// failure to start it is ignored.
void open_folder(const Platform& platform, const std::filesystem::path& folder);

// The two commands for a folder, a user and a host as the page shows them.
struct ManualCommands {
  std::string copy;  // scp ... user@host:
  std::string run;   // ssh -t user@host sh ./install-tovra-server.sh ...
};
ManualCommands manual_commands(const std::filesystem::path& folder, std::string_view user, std::string_view host);

// The host, user and folder the page shows: the cleaned address or
// "YOUR-SERVER", the trimmed user or "root", the saved folder or the default.
struct ManualTarget {
  std::string host, user;
  std::filesystem::path folder;
};
ManualTarget manual_target(const CreateWizard& wizard);

// "Save the files": the programs and the script into the default folder.
void save_manual_files(CreateWizard& wizard, const std::filesystem::path& programs_dir);

void manual_setup_page(CreateWizard& wizard, std::vector<UiAction>& actions, bool& close_requested);

}  // namespace tovra::app::create
