/*
 * Works out where a community's backup goes without creating anything: a configured root wins,
 * then the desktop's Documents setting, then the data folder, and the community's folder name is
 * joined under it. That name combines filtered display text with the start of the key, so
 * communities sharing a name still get separate folders when those key characters differ. Nothing
 * is cached: the environment and settings file are read again whenever no root is configured.
 */
#include "engine/backup/folders.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <fstream>

#include "proto/text.h"

namespace tovra::backup {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Unicode Alphabetic, or a number of any kind (decimal digit, letter number,
// other number).
bool is_alphanumeric(char32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Filters by code point but copies the original bytes, so the limit counts characters, not bytes,
// and dropped symbols don't use it up. "Friends & Family!" loses the ampersand and the exclamation
// mark but keeps both inner spaces, since only the ends are trimmed.
std::string cleaned_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < name.size() && kept < MAX_NAME_CHARS) {
    const std::size_t start = pos;
    auto cp = text::decode_utf8(name, pos);
    if (!cp) {
      ++pos;  // a byte that starts no character: dropped
      continue;
    }
    if (is_alphanumeric(*cp) || *cp == U' ' || *cp == U'-' || *cp == U'_' || *cp == U'\'') {
      out.append(name.substr(start, pos - start));
      ++kept;
    }
  }
  return std::string(text::trim_white_space(out));
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text.
std::optional<std::filesystem::path> documents_from(std::istream& in, const std::string& home) {
  std::string line;
  // The first line that starts with the key decides the result; a commented or indented entry
  // doesn't match.
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::filesystem::path p;
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) return std::nullopt;
      // Leading slashes must go, because joining an absolute path would discard home. With home
      // "/home/u", "$HOME/Documents" gives "/home/u/Documents".
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      if (rest.empty()) return std::nullopt;  // the home folder itself: disabled
      p = std::filesystem::path(home) / rest;
    } else if (!value.empty() && value.front() == '/') {
      p = value;
    } else {
      return std::nullopt;
    }
    return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> documents_folder() {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env ? home_env : "";
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored. With an absolute one HOME may be unset, and an absolute
  // Documents entry still works.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else if (!home.empty()) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  return documents_from(in, home);
}

std::filesystem::path backup_root(const std::optional<std::string>& backup_dir, const std::filesystem::path& data_dir) {
  if (backup_dir) return std::filesystem::path(*backup_dir);
  if (auto docs = documents_folder()) return *docs / ROOT_FOLDER_NAME;
  return data_dir / ROOT_FOLDER_NAME;
}

std::string folder_name(std::string_view key, std::string_view name) {
  std::string key8;
  for (char c : key) {
    if (key8.size() == KEY_CHARS) break;
    if (is_ascii_alnum(c)) key8.push_back(c);
  }
  const std::string clean = cleaned_name(name);
  if (clean.empty()) return "Server (" + key8 + ")";
  return clean + " (" + key8 + ")";
}

std::filesystem::path server_folder(const std::filesystem::path& root, std::string_view key, std::string_view name) {
  return root / folder_name(key, name);
}

}  // namespace tovra::backup
