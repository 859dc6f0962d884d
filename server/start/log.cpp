/*
 * Repeated calls share one registered logger; logger() makes it on a miss.
 */
#include "server/start/log.h"

#include "server/start/logging.h"

namespace tovra::lib {

std::shared_ptr<spdlog::logger> server_log() {
  if (auto l = spdlog::get("tovra_server")) return l;
  return logger("tovra_server");
}

}  // namespace tovra::lib
