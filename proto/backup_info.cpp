/*
 * Turns the description of a backup into JSON text and back. Reading goes through the field table
 * handed to json::read_record, while serialize writes the same eight keys by hand, so a new field
 * has to be added in both places. parse wraps the record reader for a whole text, and
 * read_manifest gives it the bytes of a file and turns every failure into an empty optional.
 */
#include "proto/backup_info.h"

#include "proto/json_codec.h"
#include "proto/pretty_json_writer.h"
#include "proto/read_file.h"

namespace tovra {
namespace json {

template <>
struct RecordInfo<BackupInfo> {
  static constexpr std::string_view name = "BackupInfo";
  static constexpr std::array fields{
      field<&BackupInfo::key>("key", Default),
      field<&BackupInfo::name>("name", Default),
      field<&BackupInfo::host>("host", Default),
      field<&BackupInfo::port>("port", Default),
      field<&BackupInfo::last_backup>("last_backup", Default),
      field<&BackupInfo::files>("files", Default),
      field<&BackupInfo::bytes>("bytes", Default),
      field<&BackupInfo::server_version>("server_version", Default),
  };
};

}  // namespace json

json::Status BackupInfo::deserialize(json::Reader& reader, BackupInfo& out) { return json::read_record(reader, out); }

Result<BackupInfo> BackupInfo::parse(std::string_view text) {
  json::Reader reader(text);
  BackupInfo info;
  json::Status status = deserialize(reader, info);
  // Runs only after the record was read, so the first fault is the one reported. Without it, text
  // left over after a complete record would pass unnoticed.
  if (status) status = reader.finish();
  if (!status) return make_error(status.error().text());
  return info;
}

std::string BackupInfo::serialize() const {
  json::PrettyWriter w(128);
  w.begin_object();
  w.key("key");
  w.string(json::valid_utf8_or_replacement(key));
  w.key("name");
  w.string(json::valid_utf8_or_replacement(name));
  w.key("host");
  w.string(json::valid_utf8_or_replacement(host));
  w.key("port");
  w.unsigned_integer(port);
  w.key("last_backup");
  w.signed_integer(last_backup);
  w.key("files");
  w.unsigned_integer(files);
  w.key("bytes");
  w.unsigned_integer(bytes);
  w.key("server_version");
  w.string(json::valid_utf8_or_replacement(server_version));
  w.end_object();
  return w.take();
}

namespace backup {

std::optional<BackupInfo> read_manifest(const std::filesystem::path& folder) {
  auto bytes = read_file_if_exists(folder / "server.json");
  // Two levels to check before the text is touched: the Result fails when reading failed, the
  // optional inside it is empty when there is no file.
  if (!bytes.ok() || !bytes->has_value()) return std::nullopt;
  auto info = BackupInfo::parse(**bytes);
  if (!info.ok()) return std::nullopt;
  return std::move(*info);
}

}  // namespace backup
}  // namespace tovra
