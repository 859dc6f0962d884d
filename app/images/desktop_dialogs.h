#pragma once
// The client's own dialogs: the desktop's file-chooser portal when it
// answers, else GTK's file chooser, so every X11 or Wayland desktop gets
// one. When neither can be had a dialog fails with kNoChooserText, which
// says what is missing.
//
// Thread: the interface thread (GTK's rule).
#include <optional>
#include <string>

#include "app/images/file_choosers.h"
#include "app/images/gtk_dialogs.h"
#include "app/images/portal_dialogs.h"

namespace tovra::images {

class DesktopDialogs final : public NativeDialogs {
 public:
  // The session bus, or the bus at `portal_bus` (tests run their own).
  explicit DesktopDialogs(std::optional<std::string> portal_bus = std::nullopt) : portal_(std::move(portal_bus)) {}

  Result<std::vector<std::filesystem::path>> open_files(const std::string& title, bool multiple,
                                                        bool images_only) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  Result<std::optional<std::filesystem::path>> save_file(const std::string& title,
                                                         const std::string& suggested_name) override;
  void idle() override { gtk_.idle(); }

 private:
  PortalDialogs portal_;
  GtkDialogs gtk_;
};

}  // namespace tovra::images
