#pragma once
// The native dialogs through the desktop portal's FileChooser interface on
// the session bus (OpenFile for files and folders, SaveFile), waiting on the
// calling thread for the request's Response signal. Each dialog uses a bus
// connection of its own. Without a session bus, without a portal on it (nor
// one the bus would start) or with a portal that has no file chooser, a
// dialog fails with kNoPortalText.
#include <cstdint>
#include <optional>
#include <string>

#include "app/images/file_choosers.h"

namespace tovra::images {

inline constexpr std::string_view kNoPortalText = "The desktop's file-chooser portal isn't running.";

// Why a portal dialog failed: no portal could be had (message kNoPortalText;
// another chooser may be tried), or the portal failed while asked.
enum class PortalFailure : std::uint8_t { Missing, Failed };
struct PortalError {
  PortalFailure kind = PortalFailure::Failed;
  std::string message;
};
template <class T>
using PortalResult = Result<T, PortalError>;

class PortalDialogs final : public NativeDialogs {
 public:
  // The session bus, or the bus at `address` (tests run their own).
  explicit PortalDialogs(std::optional<std::string> address = std::nullopt) : address_(std::move(address)) {}

  // The dialogs with the failure's kind kept, for a caller that falls back.
  PortalResult<std::vector<std::filesystem::path>> ask_open_files(const std::string& title, bool multiple,
                                                                  bool images_only);
  PortalResult<std::optional<std::filesystem::path>> ask_pick_folder(const std::string& title);
  PortalResult<std::optional<std::filesystem::path>> ask_save_file(const std::string& title,
                                                                   const std::string& suggested_name);

  // The same, failing with the message alone.
  Result<std::vector<std::filesystem::path>> open_files(const std::string& title, bool multiple,
                                                        bool images_only) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
  Result<std::optional<std::filesystem::path>> save_file(const std::string& title,
                                                         const std::string& suggested_name) override;

 private:
  std::optional<std::string> address_;
};

// A file:// URI as a local path (percent escapes decoded); nullopt for any
// other scheme or a malformed escape.
std::optional<std::filesystem::path> path_from_file_uri(const std::string& uri);

}  // namespace tovra::images
