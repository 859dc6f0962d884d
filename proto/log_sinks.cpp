#include "proto/log_sinks.h"

#include <string>

#include "proto/log_text.h"

namespace tovra {

void EscapingSink::log(const spdlog::details::log_msg& msg) {
  // The sink's level is checked here: the inner one only sees what passes.
  if (!should_log(msg.level)) return;
  const std::string_view payload(msg.payload.data(), msg.payload.size());
  if (!text::has_controls(payload)) {
    inner_->log(msg);
    return;
  }
  const std::string escaped = text::escape_controls(payload);
  spdlog::details::log_msg copy = msg;
  copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
  inner_->log(copy);
}

}  // namespace tovra
