/*
 * Fills a PictureSeams with callables that forward to the `images` functions; the save one makes a
 * PortalDialogs for each call, which lives until that call returns.
 */
#include "app/picture_seams.h"

#include "app/images/portal_dialogs.h"

namespace tovra::app {

PictureSeams default_picture_seams() {
  PictureSeams s;
  s.crop_avatar = [](const std::vector<std::uint8_t>& bytes, float x, float y, float zoom) {
    return images::crop_avatar(bytes, x, y, zoom);
  };
  s.prepare_custom_emoji = [](const std::vector<std::uint8_t>& bytes) { return images::prepare_custom_emoji(bytes); };
  s.save_image_dialog = [](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    images::PortalDialogs dialogs;
    return images::save_image_dialog(dialogs, name, bytes);
  };
  return s;
}

}  // namespace tovra::app
