/*
 * Draws the page on which the user picks how to get a server, and checks a folder offered as a
 * backup before the wizard takes it. The page keeps no state of its own: it reads and changes
 * CreateWizard on each frame, and whether restore is set decides between the name field and the
 * line about the backup. The folder button only sends a request, and a chosen folder reaches the
 * wizard through accept_backup_folder(). Clicking a card sets the page to go to next.
 */
#include "app/create/create_choice.h"

#include <imgui.h>

#include <system_error>

#include <fmt/format.h>

#include "app/create/choice_card.h"
#include "app/create/create_parts.h"
#include "app/ui/dialog_widgets.h"
#include "app/images/file_choosers.h"
#include "app/base/local_time.h"
#include "app/toolkit/widgets.h"
#include "proto/backup_info.h"

namespace tovra::app::create {

void accept_backup_folder(CreateWizard& w, const std::filesystem::path& folder) {
  auto backup = backup::read_manifest(folder);
  // Passing an error code keeps is_regular_file() from throwing. A path that can't be examined
  // gives false and so counts as not a backup.
  std::error_code ec;
  if (!backup || !std::filesystem::is_regular_file(folder / "database" / "latest.db", ec)) {
    w.restore_error = std::string(kNotABackup);
    return;
  }
  w.server_name = backup->name;
  w.restore = RestoreSource{folder, BackupSummary{backup->name, backup->last_backup, backup->files}};
  w.restore_error.reset();
}

std::string restore_line(const BackupSummary& b) {
  return fmt::format(
      "{} \u2014 backed up {}, {} files. It comes back with all its messages, members and roles, as the same server: "
      "everyone's app recognises it. Send everyone the new invite link afterwards if its address changes.",
      b.name, local_time_text(b.last_backup, kBackupTimeFormat), b.files);
}

// Sets close to true on Cancel and otherwise leaves it alone, so the caller must give it a
// starting value.
void choice_page(CreateWizard& w, bool& close) {
  page_title("Create a server");
  text("Your server keeps your channels and messages and connects your calls. It stays on, so friends can drop in "
       "any time, even when you're offline.");
  if (!w.restore) {
    section_label("Server name");
    field("server-name", w.server_name, "My Tovra Server");
  } else {
    section_label("Restoring from a backup");
    text(restore_line(w.restore->backup));
  }
  dialogs::space(6);
  {
    dialogs::ButtonRow row;
    const char* pick = w.restore ? "Choose another backup\u2026" : "Restore from a backup\u2026";
    row.place(dialogs::plain_size(pick));
    // When the wizard has no repaint callback an empty lambda takes its place, so the chooser
    // always receives a function that can be called.
    if (dialogs::plain(pick))
      images::request_folder_pick(images::FolderPurpose::RestoreSource, "Choose the server's backup folder",
                                  w.repaint ? std::function<void()>(w.repaint) : std::function<void()>([] {}));
    if (w.restore) {
      row.place(dialogs::plain_size("Start a new server instead"));
      // Only the restore source is dropped. server_name still holds the backup's name, which the
      // name field then offers for editing.
      if (dialogs::plain("Start a new server instead")) w.restore.reset();
    }
  }
  // This can appear while a backup is still chosen, because a rejected folder doesn't replace the
  // one accepted before it.
  if (w.restore_error) text(*w.restore_error, kRed, kSmall);
  dialogs::space(12);
  // Both cards set own_server along with the page, so a user who comes back here and takes the
  // other road leaves no value behind from the first.
  if (choice_card("road-rent", std::string_view("RECOMMENDED"), "Rent a server",
                  "From DigitalOcean, $4\u20136 a month. Tovra creates it and sets it up for you in a few minutes. You "
                  "pay DigitalOcean directly and can delete it any time.",
                  CardGlyph::Cloud)) {
    w.own_server = false;
    w.page = WizardPage::DigitalOcean;
  }
  if (choice_card("road-own", std::nullopt, "Use a server I already have",
                  "Any Linux VPS from any provider (Ubuntu, Debian, Fedora\u2026). Tovra sets it up over SSH, or shows "
                  "you how to do it yourself.",
                  CardGlyph::Server)) {
    w.own_server = true;
    w.page = WizardPage::OwnServer;
  }
  dialogs::space(2);
  text(fmt::format("Hosting on this PC instead? Close this and {}: it shows links to paste into Join a server. Friends "
                   "outside your home need UDP port 7766 forwarded on your router, and your PC must stay on.",
                   "run tovra-server in a terminal"),
       kGrey, kSmall);
  dialogs::space(12);
  if (dialogs::plain("Cancel")) close = true;
}

}  // namespace tovra::app::create
