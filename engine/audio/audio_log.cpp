#include "engine/audio/audio_log.h"

#include <mutex>

namespace tovra::audio {

std::shared_ptr<spdlog::logger> log_target(const std::string& target) {
  if (auto found = spdlog::get(target)) return found;
  // One maker at a time, so two threads asking first do not both register.
  static std::mutex making;
  std::lock_guard lock(making);
  if (auto found = spdlog::get(target)) return found;
  auto base = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
  try {
    spdlog::initialize_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    // Registered meanwhile by the host outside this function.
    if (auto found = spdlog::get(target)) return found;
  }
  return made;
}

}  // namespace tovra::audio
