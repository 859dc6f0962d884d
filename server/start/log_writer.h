#pragma once
// The one writer of the server's standard output. Log lines and the texts
// the run prints go into a bounded queue that a thread of its own writes
// out, so a reader that stalls (a full pipe, a slow journal) stalls only
// that thread: a line that finds the queue full is dropped and counted, and
// the next line that gets in is preceded by a note of how many went.
//
// Threads: any thread queues; the writer thread ("tovra-log") alone writes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace tovra::lib {

inline constexpr std::size_t kLogQueueLines = 8192;

class LogWriter {
 public:
  // Starts the thread that writes to `fd` (not owned). At most `capacity`
  // log lines wait at a time.
  explicit LogWriter(int fd, std::size_t capacity = kLogQueueLines);
  // Drains for at most 2 s, then leaves the thread to the process's end.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues one formatted log line; false, counted, when the queue is full.
  bool push_line(std::string line);
  // Queues text that must come out (the banner, "Shutting down..."), past
  // the bound if need be.
  void push_text(std::string text);
  // Log lines dropped since the last call (for the note).
  std::uint64_t take_unreported();
  // Log lines dropped in all.
  std::uint64_t dropped() const;
  // Waits until everything queued is written, at most `limit`; true when it
  // was.
  bool drain(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The sink every server target logs through: formats on the caller's thread
// (colours exactly when `color`) and queues the line; never waits for I/O.
class QueueSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  QueueSink(std::shared_ptr<LogWriter> writer, bool color) : writer_(std::move(writer)), color_(color) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::string format(const spdlog::details::log_msg& msg);
  std::shared_ptr<LogWriter> writer_;
  bool color_;
};

}  // namespace tovra::lib
