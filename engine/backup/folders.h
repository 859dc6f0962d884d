#pragma once
// Where backups live: the backup root and one folder per community under it.
// Pure path arithmetic apart from reading the desktop's user-folder settings;
// nothing here creates or checks a folder. Any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::backup {

// The folder under Documents (or the data folder) that holds every backup.
inline constexpr std::string_view ROOT_FOLDER_NAME = "Tovra Server Backups";
// Characters of a community's name kept in its folder name.
inline constexpr std::size_t MAX_NAME_CHARS = 40;
// Key characters in a folder name.
inline constexpr std::size_t KEY_CHARS = 8;

// The user's Documents folder as the desktop's user-folder settings
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs) name it:
// the XDG_DOCUMENTS_DIR line, "$HOME/..." or an absolute path. None when the
// file or the line is missing, or names the home folder itself (the desktop's
// way of saying "no such folder").
std::optional<std::filesystem::path> documents_folder();

// The backup root: `backup_dir` unchanged when set; else Documents plus
// ROOT_FOLDER_NAME; else `data_dir` plus ROOT_FOLDER_NAME.
std::filesystem::path backup_root(const std::optional<std::string>& backup_dir, const std::filesystem::path& data_dir);

// The folder name of a community: "{name} ({key8})", or "Server ({key8})"
// when nothing of the name is kept. The name keeps, in order, its Unicode
// alphabetic and numeric characters and space, '-', '_' and '\'', stops after
// MAX_NAME_CHARS kept characters and is trimmed of white space; key8 is the
// first KEY_CHARS ASCII letters or digits of the key. The result never holds
// a path separator or a dot, so it always names one folder inside the root.
// Invalid UTF-8 in the name is dropped like any other symbol.
std::string folder_name(std::string_view key, std::string_view name);

// `root` / folder_name(key, name).
std::filesystem::path server_folder(const std::filesystem::path& root, std::string_view key, std::string_view name);

}  // namespace tovra::backup
