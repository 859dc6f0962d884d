/*
 * Loads the settings at start and turns a damaged file into a log line with the shortened reason
 * and a notice naming the kept copy. Either way the caller gets a usable Config.
 */
#include "engine/config_load.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/state/notices.h"

namespace tovra::state {

std::string cap_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte dropped; if it continues a character, the cut would split it. "aé"
  // is 3 bytes: with a limit of 2, text[2] is a continuation byte, so end drops to 1 and "a"
  // remains.
  std::size_t end = max_bytes;
  // Back off continuation bytes so the cut lands on a sequence start.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

Config load_config(const std::filesystem::path& data_dir) {
  ConfigLoad loaded = Config::load_checked(data_dir);
  if (loaded.state == ConfigFileState::Damaged) {
    spdlog::warn("couldn't read {}: {}", (data_dir / "config.json").string(), cap_utf8(loaded.error, 200));
    lib::queue_notice(fmt::format(
        "Your settings file couldn't be read, so default settings are in use. The old file was kept as {}.",
        loaded.kept_as.filename().string()));
  }
  return std::move(loaded.config);
}

}  // namespace tovra::state
