#pragma once
// The native dialogs through GTK 3's GtkFileChooserNative, for desktops
// where the file-chooser portal doesn't answer (GTK itself still goes to
// the portal where it is set up to). GTK is started on the first dialog,
// on the calling thread, which must be the interface thread for every call
// after it; it never changes the process's locale.
//
// GTK keeps its own display connection beside the window's. Its X error
// handler, which is process-wide in Xlib, is put in place only while GTK
// runs here, so the window's own X calls keep the handler they had; and
// idle() lets GTK answer what it was sent between dialogs (a selection it
// owns, a window manager's ping) without a main loop of its own.
#include <string>

#include "app/images/file_choosers.h"

namespace tovra::images {

inline constexpr std::string_view kNoGtkText = "the GTK file chooser couldn't connect to the display";

class GtkDialogs final : public NativeDialogs {
 public:
  // Starts GTK when it isn't yet; false when it can't connect to a display
  // (asked again on each call, so a display that comes later is used).
  static bool available();

  // Each fails with kNoGtkText when GTK can't start.
  Result<std::vector<std::filesystem::path>> open_files(const std::string& title, bool multiple,
                                                        bool images_only) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  Result<std::optional<std::filesystem::path>> save_file(const std::string& title,
                                                         const std::string& suggested_name) override;
  // Handles GTK's pending events without waiting; nothing before GTK started.
  void idle() override;
};

}  // namespace tovra::images
