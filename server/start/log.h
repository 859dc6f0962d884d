#pragma once
// The server's log targets. Until `run` installs logging, events go nowhere
// (the one-shot jobs print only their results).
#include <spdlog/spdlog.h>

#include <memory>

namespace tovra::lib {

// The logger of the target "tovra_server"; a logger without sinks when
// logging is not set up. Thread: any.
std::shared_ptr<spdlog::logger> server_log();

}  // namespace tovra::lib
