#include "app/images/desktop_dialogs.h"

namespace tovra::images {
namespace {

// The portal's answer, GTK's when the portal can't show a chooser, the
// notice when GTK can't start either. Any other failure is the portal's own.
template <class T, class Ask>
Result<T> portal_then_gtk(PortalResult<T> from_portal, Ask&& ask_gtk) {
  if (from_portal) return std::move(from_portal).value();
  if (from_portal.error().kind != PortalFailure::Missing) return make_error(from_portal.error().message);
  if (!GtkDialogs::available()) return make_error(std::string(kNoChooserText));
  return ask_gtk();
}

}  // namespace

Result<std::vector<std::filesystem::path>> DesktopDialogs::open_files(const std::string& title, bool multiple,
                                                                      bool images_only) {
  return portal_then_gtk(portal_.ask_open_files(title, multiple, images_only),
                         [&] { return gtk_.open_files(title, multiple, images_only); });
}

Result<std::optional<std::filesystem::path>> DesktopDialogs::pick_folder(const std::string& title) {
  return portal_then_gtk(portal_.ask_pick_folder(title), [&] { return gtk_.pick_folder(title); });
}

Result<std::optional<std::filesystem::path>> DesktopDialogs::save_file(const std::string& title,
                                                                       const std::string& suggested_name) {
  return portal_then_gtk(portal_.ask_save_file(title, suggested_name),
                         [&] { return gtk_.save_file(title, suggested_name); });
}

}  // namespace tovra::images
