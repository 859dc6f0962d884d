// Backup descriptions: the "manifest" item a server sends during a backup
// (read_backup_manifest) and a backup folder's server.json (BackupInfo).
// What reads without error must write and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/backup_info.h"
#include "proto/file_stream.h"

using namespace tovra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = read_backup_manifest(text)) {
    auto again = read_backup_manifest(write_backup_manifest(*m));
    if (!again || !(*again == *m)) std::abort();
  }
  if (auto info = BackupInfo::parse(text)) {
    if (!BackupInfo::parse(info->serialize())) std::abort();
  }
  return 0;
}
