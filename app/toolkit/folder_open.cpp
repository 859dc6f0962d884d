/*
 * Turns a folder path whose last part may come from outside into a canonical path directly under a
 * root, creating the directory when needed, and hands it to an opener. The name is checked before
 * the disk is touched, and the canonical path is checked after creation, before the opener starts.
 * A second entry point skips these steps and opens the given path as it is.
 */
#include "app/toolkit/folder_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app/toolkit/open_url.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

namespace fs = std::filesystem;

bool open_with(const Platform& platform, const fs::path& folder) {
  return platform.open_folder ? platform.open_folder(folder) : spawn_xdg_open(folder.string());
}

}  // namespace

bool safe_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '-') return false;
  if (!text::is_valid_utf8(name)) return false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto c = text::decode_utf8(name, pos);
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f) || *c == U'/' || *c == U'\\') return false;
  }
  return true;
}

std::optional<fs::path> backup_folder_to_open(const fs::path& root, const fs::path& folder) {
  const fs::path name = folder.filename();
  // Rejoining root and name catches a deeper path: with root /b, the folder /b/x/y yields y, and
  // /b/y differs from it.
  if (!safe_folder_name(name.native()) || root / name != folder) return std::nullopt;
  std::error_code ec;
  fs::create_directories(root, ec);  // a failure shows as the root not resolving
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path inside = real_root / name;
  // EEXIST is also reported for a plain file or a link, so the checks below decide about those.
  if (::mkdir(inside.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  fs::path real = fs::canonical(inside, ec);
  if (ec || real.parent_path() != real_root || !fs::is_directory(real, ec)) return std::nullopt;
  return real;
}

bool open_backup_folder(const Platform& platform, const fs::path& root, const fs::path& folder) {
  const auto real = backup_folder_to_open(root, folder);
  return real && open_with(platform, *real);
}

}  // namespace tovra::app

namespace tovra::app {

bool open_folder_unchecked(const Platform& platform, const fs::path& folder) { return open_with(platform, folder); }

}  // namespace tovra::app
