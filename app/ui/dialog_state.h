#pragma once
// The windows over the panels: the one open dialog and the one waiting for
// the busy create-a-server wizard, the wizard's record, the dialogs' memory
// that outlives them (role draft, backups tab, settings working copy), the
// image viewer and the crop window. The App owns the one DialogState.
//
// Thread: the GUI thread only.
#include <optional>
#include <variant>

#include "app/ui/backups_tab.h"
#include "app/toolkit/create_wizard.h"
#include "app/ui/crop_job.h"
#include "app/ui/image_viewer.h"
#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/role_list.h"

namespace tovra::app {

struct DialogState {
  std::optional<ModalDialog> dialog;
  std::optional<ModalDialog> pending_dialog;  // waits while the wizard is busy
  std::optional<CreateWizard> wizard;
  // The role the server settings' Roles tab edits (kept when the dialog closes).
  std::optional<dialogs::RoleDraft> role_draft;
  // What the server settings' Backups tab read of its folder, and when.
  std::optional<dialogs::BackupTabMemory> backup_tab;
  // The settings window's working copy (it outlives the window).
  std::optional<Settings> settings_draft;
  // The picture the image viewer shows (none: closed).
  std::optional<ViewerImage> open_image;
  // The picture in the crop window (none: closed); a chosen profile picture
  // or server icon replaces it.
  std::optional<CropJob> crop_job;
  // Escape pressed this frame while the crop window shows (the crop window,
  // above the dialog, has it first).
  bool crop_escape = false;

  // The wizard's dialog is open and its job runs: no other dialog may open.
  bool wizard_busy() const {
    return dialog && std::holds_alternative<modal::CreateServer>(*dialog) && wizard && wizard->busy();
  }
  // Opens `d`, or keeps it waiting while the wizard is busy (the newest
  // waiting dialog wins).
  void open_dialog(ModalDialog d) {
    if (wizard_busy() && !std::holds_alternative<modal::CreateServer>(d)) {
      pending_dialog = std::move(d);
      return;
    }
    dialog = std::move(d);
  }
  void close_dialog() { dialog.reset(); }
  // The create-a-server wizard: its record and its dialog.
  void open_wizard(CreateWizard w) {
    wizard = std::move(w);
    dialog = modal::CreateServer{};
  }
  // The open dialog, when it is the opened-link one.
  const modal::OpenedLink* opened_link() const { return dialog ? std::get_if<modal::OpenedLink>(&*dialog) : nullptr; }
};

}  // namespace tovra::app
