#pragma once
// What a community's backup folder holds and how each file is written.
//
//   server.json              BackupInfo (proto/backup_info.h)    write_file
//   READ ME.txt              README_TEXT                          one plain write
//   identity/server-cert.der the server's certificate             write_private_file (0600)
//   identity/server-key.der  the server's private key             write_private_file (0600)
//   files/{id}               each stored file, 32 hex digits      write_file
//   database/{stamp}.db      a snapshot, stamp "%Y-%m-%d %H-%M"   write_private_file (0600)
//   database/latest.db       the newest snapshot                  write_private_file (0600)
//
// A file is written under its final name with the extension replaced by
// "partial" and renamed when complete, so a file exists under its final name
// only once it is whole. The server folder and its subfolders are private
// (0700). Blocking; any thread.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "proto/result.h"

namespace tovra::backup {

inline constexpr std::string_view IDENTITY_DIR = "identity";
inline constexpr std::string_view FILES_DIR = "files";
inline constexpr std::string_view DATABASE_DIR = "database";
inline constexpr std::string_view INFO_FILE = "server.json";
inline constexpr std::string_view README_FILE = "READ ME.txt";
inline constexpr std::string_view LATEST_SNAPSHOT = "latest.db";
inline constexpr std::string_view SNAPSHOT_EXTENSION = ".db";
inline constexpr std::string_view PARTIAL_EXTENSION = "partial";
// strftime/strptime form of a snapshot's name without ".db", in local time.
inline constexpr const char* STAMP_FORMAT = "%Y-%m-%d %H-%M";

// The fixed text of READ ME.txt.
inline constexpr std::string_view README_TEXT =
    "This is a backup of a Tovra server you own: every message, channel, member, role, emoji, picture and file,\n"
    "and the server's identity (the identity folder: keep it private; it's what makes a restored server the same "
    "server).\n"
    "\n"
    "To put the server back (on a new VPS, say): in Tovra, + (Add a server) > Set up a server > Restore from a "
    "backup,\n"
    "and pick this folder. Or by hand, before the server first starts: copy database/latest.db to <data "
    "folder>/tovra.db,\n"
    "files/ to <data folder>/files/, and identity/* into <data folder>/.\n";

// Creates `folder` and its identity, files and database subfolders (missing
// parents of `folder` too, with default permissions). Folders this call
// creates get mode 0700; identity/ and database/ found with wider modes are
// tightened to 0700 (a failed chmod is ignored: some file systems have no
// modes). Error: the cause, e.g. "creating {path}: {system message}".
Status make_server_folders(const std::filesystem::path& folder);

// `path` with its extension replaced by "partial".
std::filesystem::path partial_path(const std::filesystem::path& path);

// Writes `bytes` to partial_path(path) (created or truncated, default mode)
// and renames it to `path`. Errors: "writing {partial}: {cause}" for the
// write, "writing {path}: {cause}" for the rename.
Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// As write_file, for files that must never be readable by others: a stale
// partial file is removed first, the partial file is created exclusively with
// mode 0600 without following a link, written and flushed to disk, then
// renamed. The mode is set at creation, so there is no moment the bytes are
// readable by others. Same errors as write_file.
Status write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A file being written piece by piece under its partial name, renamed to
// its final name by commit() once whole. Private files are made as
// write_private_file makes them. Dropped uncommitted, the partial file is
// removed: a failed transfer leaves no half file behind. Blocking; one
// thread at a time.
class PartialFile {
 public:
  // Errors: "writing {partial}: {}".
  static Result<PartialFile> create(const std::filesystem::path& path, bool private_file);
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile();

  // Appends `bytes`. Errors: "writing {partial}: {}".
  Status write(std::span<const std::uint8_t> bytes);
  // Flushes the bytes to disk, closes and renames. Errors: "writing
  // {partial}: {}" (flush, close), "writing {path}: {}" (rename).
  Status commit();

 private:
  PartialFile(std::filesystem::path path, int fd);
  std::filesystem::path path_, partial_;
  int fd_ = -1;  // -1 once committed or moved from
};

// Copies the file `from` into a new private file `to` (through its partial
// file), a piece at a time. Errors: "reading {from}: {}" and PartialFile's.
Status copy_private_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes README_TEXT to `folder`/READ ME.txt with one ordinary write.
Status write_readme(const std::filesystem::path& folder);

// True for exactly 32 hexadecimal digits (either case): the only stored-file
// ids ever requested or joined to a path.
bool is_file_id(std::string_view id);

// `folder`/files/{id} for a valid file id; none otherwise.
std::optional<std::filesystem::path> stored_file_path(const std::filesystem::path& folder, std::string_view id);

// The snapshot stamp of `t` in local time, "%Y-%m-%d %H-%M".
std::string snapshot_stamp(std::time_t t);

// The local time a snapshot name's stem stands for (the whole stem must
// match STAMP_FORMAT); none otherwise.
std::optional<std::time_t> parse_snapshot_stamp(std::string_view stem);

}  // namespace tovra::backup
