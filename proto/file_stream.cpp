/*
 * Reads and writes a backup manifest as JSON text through its field table.
 */
#include "proto/file_stream.h"

#include "proto/json_reader.h"
#include "proto/json_writer.h"

namespace tovra {

Result<BackupManifest, json::Error> read_backup_manifest(std::string_view text) {
  json::Reader r(text);
  BackupManifest m;
  json::Status s = json::read_record(r, m);
  // Runs only after a good read, so an earlier fault is kept.
  if (s) s = r.finish();
  if (!s) return s.take();
  return m;
}

std::string write_backup_manifest(const BackupManifest& m) {
  json::Writer w;
  json::write_record(w, m);
  return w.take();
}

}  // namespace tovra
