#pragma once
// A log sink in front of another that escapes the control characters of
// every message (text::escape_controls) before the inner sink formats it:
// text from a peer (a close reason, a name, a server's error text) can then
// neither move a terminal's cursor, change its title or clear it, nor forge
// lines in a log file, whichever log site printed it.
//
// Threads: any; the inner sink does its own locking.
#include <spdlog/sinks/sink.h>

#include <memory>

namespace tovra {

class EscapingSink final : public spdlog::sinks::sink {
 public:
  explicit EscapingSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> f) override { inner_->set_formatter(std::move(f)); }

  const spdlog::sink_ptr& inner() const { return inner_; }

 private:
  spdlog::sink_ptr inner_;
};

}  // namespace tovra
