// Feeds arbitrary text to the config.json and server.json readers; whatever
// they accept must come back unchanged through the writers (after the
// non-finite floats are replaced, as loading does).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/backup_info.h"
#include "proto/config.h"

using namespace tovra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = Config::parse(text); config.ok()) {
    config->drop_non_finite();
    auto written = config->serialize();
    if (!written.ok()) std::abort();
    auto back = Config::parse(*written);
    if (!back.ok() || !(*back == *config)) std::abort();
  }
  if (auto info = BackupInfo::parse(text); info.ok()) {
    auto back = BackupInfo::parse(info->serialize());
    if (!back.ok() || !(*back == *info)) std::abort();
  }
  return 0;
}
