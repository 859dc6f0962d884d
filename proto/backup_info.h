#pragma once
// The description of a backup folder, "server.json": which server the backup
// is of, when it was made and how much it holds. The engine's backup task
// writes it after each backup; the restore check, the server-settings dialog
// and the automatic backup task read it back.
//
// Reading is lenient about what is missing (every key may be absent and then
// is the empty text or 0; unknown keys are skipped) and strict about what is
// present, like config.json. Plain values; pure functions apart from the file
// read; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "proto/result.h"

namespace tovra {

namespace json {
class Reader;
class Status;
}  // namespace json

struct BackupInfo {
  std::string key;   // the backed-up server's key
  std::string name;  // the community's name
  std::string host;  // empty when the server had no saved entry
  std::uint16_t port = 0;
  std::int64_t last_backup = 0;  // when the backup finished, ms since the Unix epoch
  std::uint64_t files = 0;       // stored files listed by the server
  std::uint64_t bytes = 0;       // their sizes plus the database snapshot
  std::string server_version;

  // Reads a whole server.json text (one JSON object or array, only white
  // space after it). The failure text is the JSON reader's fault with its
  // line and column.
  static Result<BackupInfo> parse(std::string_view text);

  // Reads one BackupInfo record at the reader's position.
  static json::Status deserialize(json::Reader& reader, BackupInfo& out);

  // Pretty JSON (two-space indent) with the keys "key", "name", "host",
  // "port", "last_backup", "files", "bytes", "server_version" in this order;
  // no newline after the final "}". Cannot fail: bytes of a text that are
  // not UTF-8 are written as U+FFFD so the file always reads back.
  std::string serialize() const;

  bool operator==(const BackupInfo&) const = default;
};

namespace backup {

// The BackupInfo of `folder`/server.json; none when the file is missing,
// cannot be read or is refused by the reader. No message, no log. Blocking.
std::optional<BackupInfo> read_manifest(const std::filesystem::path& folder);

}  // namespace backup
}  // namespace tovra
