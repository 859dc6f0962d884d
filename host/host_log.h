#pragma once
// The hosting code's log target "tovra_host", and how outside text is made
// safe to put into it.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace tovra::host {

// The logger "tovra_host": the one registered under that name when the
// program set one up, else made on first use with the default logger's sinks.
// Thread: any.
std::shared_ptr<spdlog::logger> host_log();

// Text from a remote machine or a user, made safe for one log line: invalid
// UTF-8 replaced, control characters written as escapes (\n, \r, \t, \x1b,
// \u{85}), and every owner link (a word holding "/owner-") written as
// "[owner link]", since it would make whoever reads the log the owner.
std::string log_safe(std::string_view text);

}  // namespace tovra::host
