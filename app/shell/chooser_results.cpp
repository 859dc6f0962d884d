/*
 * Routes what the native choosers returned to the part of the client that wants it.
 * take_chooser_results lets held keys go first, then passes each non-empty picture batch to
 * take_picture and each folder to the engine or the wizard. Results that need the user's attention
 * land in the dialog state, while the rest become actions, which the frame loop dispatches after
 * drawing.
 */
#include "app/shell/chooser_results.h"

#include <imgui.h>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/create/create_choice.h"
#include "app/ui/frame_views.h"
#include "app/toolkit/key_events.h"
#include "app/images/file_choosers.h"
#include "app/images/picked_image.h"
#include "app/images/upload_prep.h"

namespace tovra::app {
namespace {

// Needs at least one file, since the avatar and icon branch reads front(); the caller skips empty
// batches.
void take_picture(const FrameContext& ctx, DialogState& dialog_state, images::PickedImages& picked,
                  std::vector<UiAction>& actions) {
  std::visit(
      [&](auto& purpose) {
        using P = std::decay_t<decltype(purpose)>;
        if constexpr (std::is_same_v<P, images::pick::OwnAvatar> || std::is_same_v<P, images::pick::ServerIcon>) {
          std::optional<std::string> target;
          // The target stays empty for the user's own avatar, and that is how the two purposes
          // differ from here on. Only the first file is used: of three picked, two are ignored.
          if constexpr (std::is_same_v<P, images::pick::ServerIcon>) target = std::move(purpose.server);
          auto edit = images::decode_picked_image(std::move(picked.files.front()), std::move(target));
          if (edit)
            dialog_state.crop_job = std::move(*edit);
          else
            actions.push_back(action::ShowNotice{edit.message(), true});
        } else if constexpr (std::is_same_v<P, images::pick::CustomEmoji>) {
          for (images::PickedFile& f : picked.files)
            actions.push_back(action::AddEmoji{purpose.server, images::emoji_name_from_file(f.name), std::move(f.bytes)});
        } else {
          // Every remaining purpose type must have a server and a channel, or this branch does not
          // compile.
          for (images::PickedFile& f : picked.files)
            ctx.check_attachment(purpose.server, purpose.channel, std::move(f.name), std::move(f.bytes), actions);
        }
      },
      picked.purpose);
}

}  // namespace

void take_chooser_results(const FrameContext& ctx, DialogState& dialog_state, std::vector<UiAction>& actions) {
  // 8. A native dialog swallowed the release of any key held when it opened.
  if (images::take_dialog_closed()) release_held_keys();
  // 9. Pictures, in the order they were chosen.
  for (images::PickedImages& picked : images::take_picked_images())
    if (!picked.files.empty()) take_picture(ctx, dialog_state, picked, actions);
  // 10. Folders.
  for (images::PickedFolder& folder : images::take_picked_folders()) {
    // Any other purpose is meant for the wizard, and the folder is dropped if no wizard exists by
    // now.
    if (folder.purpose == images::FolderPurpose::BackupFolder)
      ctx.engine.set_backup_dir(std::move(folder.path));
    else if (dialog_state.wizard)
      create::accept_backup_folder(*dialog_state.wizard, folder.path);
  }
}

}  // namespace tovra::app
