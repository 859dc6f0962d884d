#include "engine/engine_log.h"

namespace tovra::lib {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  if (auto l = spdlog::get(name)) return l;
  auto l = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(l);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered the same name first; this clone still logs.
  }
  return l;
}

}  // namespace tovra::lib
