#pragma once
// The messages of a file stream (one stream per upload, download or backup
// item): the client's FileRequest, the server's FileReply, and the backup
// description BackupManifest (downloaded as the backup item "manifest").
// Their field tables live here too; framing.h frames them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "proto/enum_names.h"
#include "proto/enums.h"
#include "proto/json_codec.h"
#include "proto/result.h"

namespace tovra {

namespace file {
// Download of a stored file.
struct Get {
  std::string id;
  bool operator==(const Get&) const = default;
};
// Upload of a new file.
struct Put {
  FileKind kind = FileKind::Attachment;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  bool operator==(const Put&) const = default;
};
// Download of one backup item ("manifest", the database, or a stored file).
struct Backup {
  std::string item;
  bool operator==(const Backup&) const = default;
};
}  // namespace file

// The first frame of a file stream, tagged by "op"; no catch-all.
using FileRequest = std::variant<file::Get, file::Put, file::Backup>;

inline constexpr std::array<std::string_view, 3> kFileRequestOps{"get", "put", "backup"};
inline constexpr json::TagSpec kFileRequestTagSpec{"op", "internally tagged enum FileRequest", kFileRequestOps,
                                                   false};

// The server's answer on a file stream. "error" is empty when there is none.
struct FileReply {
  bool ok = false;
  std::string id;
  std::string mime;
  std::uint64_t size = 0;
  std::string error;
  bool operator==(const FileReply&) const = default;
};

// The description of a backup: server version, time made (Unix ms), the
// community's name, and (item, size) of every file in it.
struct BackupManifest {
  std::string version;
  std::int64_t made_at = 0;
  std::string name;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  bool operator==(const BackupManifest&) const = default;
};

// Reads a whole manifest item (not a frame) with the JSON reading rules:
// every field may be absent, none accepts null, each file is a two-element
// array [text, u64]. The fault text carries its place.
Result<BackupManifest, json::Error> read_backup_manifest(std::string_view text);
// Compact JSON of a manifest, keys in declaration order.
std::string write_backup_manifest(const BackupManifest& m);

namespace json {

template <>
struct RecordInfo<file::Get> {
  static constexpr std::string_view name = "FileRequest::Get";
  static constexpr bool variant = true;
  static constexpr std::array fields{field<&file::Get::id>("id")};
};
template <>
struct RecordInfo<file::Put> {
  static constexpr std::string_view name = "FileRequest::Put";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&file::Put::kind>("kind"),
      field<&file::Put::name>("name"),
      field<&file::Put::mime>("mime"),
      field<&file::Put::size>("size"),
  };
};
template <>
struct RecordInfo<file::Backup> {
  static constexpr std::string_view name = "FileRequest::Backup";
  static constexpr bool variant = true;
  static constexpr std::array fields{field<&file::Backup::item>("item")};
};

template <>
struct RecordInfo<FileReply> {
  static constexpr std::string_view name = "FileReply";
  static constexpr std::array fields{
      field<&FileReply::ok>("ok"),
      field<&FileReply::id>("id", Default),
      field<&FileReply::mime>("mime", Default),
      field<&FileReply::size>("size", Default),
      field<&FileReply::error>("error", Default),
  };
};

template <>
struct RecordInfo<BackupManifest> {
  static constexpr std::string_view name = "BackupManifest";
  static constexpr std::array fields{
      field<&BackupManifest::version>("version", Default),
      field<&BackupManifest::made_at>("made_at", Default),
      field<&BackupManifest::name>("name", Default),
      field<&BackupManifest::files>("files", Default),
  };
};

}  // namespace json

}  // namespace tovra
