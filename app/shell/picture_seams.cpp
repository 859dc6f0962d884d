/*
 * Binds the picture operations the interface calls to the real image functions, with the
 * dialog-showing ones going through one shared NativeDialogs. The rest hold no state and just
 * forward.
 */
#include "app/ui/picture_seams.h"

#include "app/shell/chooser_results.h"
#include "app/images/desktop_dialogs.h"

namespace tovra::app {

PictureSeams default_picture_seams(std::shared_ptr<images::NativeDialogs> dialogs) {
  if (!dialogs) dialogs = std::make_shared<images::DesktopDialogs>();
  PictureSeams s;
  s.crop_avatar = [](const std::vector<std::uint8_t>& bytes, float x, float y, float zoom) {
    return images::crop_avatar(bytes, x, y, zoom);
  };
  s.prepare_custom_emoji = [](const std::vector<std::uint8_t>& bytes) { return images::prepare_custom_emoji(bytes); };
  // Captures the shared pointer by value, as does run_file_dialogs, so the dialogs live as long as
  // either callback does.
  s.save_image_dialog = [dialogs](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    return images::save_image_dialog(*dialogs, name, bytes);
  };
  s.take_chooser_results = [](const FrameContext& ctx, DialogState& dialog_state, std::vector<UiAction>& actions) {
    take_chooser_results(ctx, dialog_state, actions);
  };
  s.run_file_dialogs = [dialogs] { return images::run_file_dialogs(*dialogs); };
  return s;
}

}  // namespace tovra::app
