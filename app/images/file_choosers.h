#pragma once
// Native file and folder choosers, without a view ever opening one: a view
// posts a request into a process-wide slot, the frame runs the dialog at its
// end (run_file_dialogs, blocking the interface thread), and the results
// wait in process-wide lists for a later frame to take. The same module
// reads dropped files and runs the "Save image" dialog.
//
// Thread: requests and dialogs on the interface thread; every cell has its
// own mutex, held only to store or take (the folder slot also while its
// dialog is open), so the cells are safe to reach from anywhere.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/images/picked_image.h"
#include "proto/result.h"

namespace tovra::images {

namespace pick {
struct OwnAvatar {};
struct ServerIcon {
  std::string server;
};
struct CustomEmoji {
  std::string server;
};
struct Attachments {
  std::string server;
  std::int64_t channel = 0;
};
}  // namespace pick
// What a chosen picture is for (the variant's index is the purpose's number).
using PickPurpose = std::variant<pick::OwnAvatar, pick::ServerIcon, pick::CustomEmoji, pick::Attachments>;

enum class FolderPurpose : std::uint8_t { BackupFolder = 0, RestoreSource = 1 };

struct ImagePickRequest {
  PickPurpose purpose;
  bool multiple = false;
};
struct FolderPickRequest {
  FolderPurpose purpose = FolderPurpose::BackupFolder;
  std::string title;
};
struct PickedImages {
  PickPurpose purpose;
  std::vector<PickedFile> files;  // never empty, in the dialog's order
};
struct PickedFolder {
  FolderPurpose purpose = FolderPurpose::BackupFolder;
  std::filesystem::path path;
};

// The platform's dialogs. Each blocks until the user answers; an empty list
// or nullopt is a cancel; an error means no dialog could be shown.
class NativeDialogs {
 public:
  virtual ~NativeDialogs() = default;
  // `images_only` adds the one filter "Images" (png, jpg, jpeg, gif, webp).
  virtual Result<std::vector<std::filesystem::path>> open_files(const std::string& title, bool multiple,
                                                                bool images_only) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) = 0;
  virtual Result<std::optional<std::filesystem::path>> save_file(const std::string& title,
                                                                 const std::string& suggested_name) = 0;
  // Once a frame, before any dialog: a backend with a toolkit of its own
  // lets it handle what arrived meanwhile. Never blocks.
  virtual void idle() {}
};

// Neither the desktop's portal nor GTK could show a chooser.
inline constexpr std::string_view kNoChooserText =
    "No file chooser could be opened: the desktop's file-chooser service (xdg-desktop-portal) isn't running, and "
    "GTK's file chooser couldn't reach the display.";

// Largest reads: attachments and drops are checked against 10 MB, other
// pictures against what their decoders accept.
inline constexpr std::uint64_t kAttachmentReadLimit = 10u << 20;
inline constexpr std::uint64_t kPictureReadLimit = 64u << 20;

// Replace a pending request of the same kind, then ask for a repaint.
void request_image_pick(PickPurpose purpose, bool multiple, const std::function<void()>& repaint);
void request_folder_pick(FolderPurpose purpose, std::string title, const std::function<void()>& repaint);

// Runs the pending folder request, then the pending image request. Returns
// the notices to show (a chooser that could not be opened); a cancel or
// files that cannot be read give no result and no notice.
std::vector<std::string> run_file_dialogs(NativeDialogs& dialogs);

std::vector<PickedImages> take_picked_images();
std::vector<PickedFolder> take_picked_folders();
// Set after every chooser dialog; returns it and clears it.
bool take_dialog_closed();

// The files that could be read, named by their last component; each read
// stops after limit + 1 bytes, so an oversized file fails its later size
// check without being read whole. Paths without a normal last component
// ("/", "..") and unreadable files are skipped.
std::vector<PickedFile> load_files(std::span<const std::filesystem::path> paths, std::uint64_t limit);

enum class SaveOutcome : std::uint8_t { Saved, Cancelled };
// The suggested name is cut down to a base name without "/" or control
// characters ("image" when nothing is left); the bytes go only to the chosen
// path, replacing a file there. A failure carries the system's text.
Result<SaveOutcome> save_image_dialog(NativeDialogs& dialogs, const std::string& suggested_name,
                                      std::span<const std::uint8_t> bytes);
std::string safe_file_name(std::string_view suggested);

}  // namespace tovra::images
