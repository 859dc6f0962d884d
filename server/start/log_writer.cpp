#include "server/start/log_writer.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <thread>

#include "proto/log_text.h"

namespace tovra::lib {

struct LogWriter::Shared {
  int fd = 1;
  std::size_t capacity = kLogQueueLines;
  mutable std::mutex mu;  // guards the fields below; taken alone, never during a write
  std::condition_variable wake;  // work for the writer, or the end
  std::condition_variable idle;  // the queue went empty
  std::deque<std::string> queue;
  std::size_t lines = 0;  // log lines in the queue (texts don't count)
  bool writing = false;
  bool closing = false;
  std::uint64_t dropped = 0;
  std::uint64_t unreported = 0;

  void write_all(const std::string& text) const {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a closed or broken output: the line is lost, serving goes on
      p += n;
      left -= std::size_t(n);
    }
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return !queue.empty() || closing; });
      if (queue.empty()) return;
      std::deque<std::string> batch;
      batch.swap(queue);
      lines = 0;
      writing = true;
      lock.unlock();
      std::string joined;
      for (auto& t : batch) {
        if (joined.size() + t.size() > (64 << 10) && !joined.empty()) {
          write_all(joined);
          joined.clear();
        }
        joined += t;
      }
      write_all(joined);
      lock.lock();
      writing = false;
      if (queue.empty()) idle.notify_all();
    }
  }
};

LogWriter::LogWriter(int fd, std::size_t capacity) : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->capacity = capacity;
  // The thread holds the state, so it may outlive this object when the
  // output never drains.
  std::thread([s = shared_] {
    pthread_setname_np(pthread_self(), "tovra-log");
    s->run();
  }).detach();
}

LogWriter::~LogWriter() {
  drain(std::chrono::seconds(2));
  std::lock_guard lock(shared_->mu);
  shared_->closing = true;
  shared_->wake.notify_all();
}

bool LogWriter::push_line(std::string line) {
  std::lock_guard lock(shared_->mu);
  if (shared_->lines >= shared_->capacity) {
    ++shared_->dropped;
    ++shared_->unreported;
    return false;
  }
  shared_->queue.push_back(std::move(line));
  ++shared_->lines;
  shared_->wake.notify_one();
  return true;
}

void LogWriter::push_text(std::string text) {
  std::lock_guard lock(shared_->mu);
  shared_->queue.push_back(std::move(text));
  shared_->wake.notify_one();
}

std::uint64_t LogWriter::take_unreported() {
  std::lock_guard lock(shared_->mu);
  // Only once there is room for the note and the line after it.
  if (shared_->unreported == 0 || shared_->lines + 2 > shared_->capacity) return 0;
  const std::uint64_t n = shared_->unreported;
  shared_->unreported = 0;
  return n;
}

std::uint64_t LogWriter::dropped() const {
  std::lock_guard lock(shared_->mu);
  return shared_->dropped;
}

bool LogWriter::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  return shared_->idle.wait_for(lock, limit, [&] { return shared_->queue.empty() && !shared_->writing; });
}

namespace {

const char* level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\033[37m";
    case spdlog::level::debug: return "\033[36m";
    case spdlog::level::info: return "\033[32m";
    case spdlog::level::warn: return "\033[33m\033[1m";
    case spdlog::level::err: return "\033[31m\033[1m";
    case spdlog::level::critical: return "\033[1m\033[41m";
    default: return "";
  }
}

}  // namespace

std::string QueueSink::format(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  if (!color_ || msg.color_range_end <= msg.color_range_start) return std::string(buf.data(), buf.size());
  std::string out(buf.data(), msg.color_range_start);
  out += level_colour(msg.level);
  out.append(buf.data() + msg.color_range_start, msg.color_range_end - msg.color_range_start);
  out += "\033[m";
  out.append(buf.data() + msg.color_range_end, buf.size() - msg.color_range_end);
  return out;
}

void QueueSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Members choose much of what is logged: control characters are escaped
  // before the line is made (the colours are added after).
  const std::string_view payload(msg.payload.data(), msg.payload.size());
  std::string escaped;
  spdlog::details::log_msg line = msg;
  if (text::has_controls(payload)) {
    escaped = text::escape_controls(payload);
    line.payload = spdlog::string_view_t(escaped.data(), escaped.size());
  }
  if (const std::uint64_t n = writer_->take_unreported()) {
    const std::string note = fmt::format("{} log lines were dropped while standard output was not being read", n);
    spdlog::details::log_msg m(msg.time, spdlog::source_loc{}, "tovra_server", spdlog::level::warn,
                               spdlog::string_view_t(note.data(), note.size()));
    writer_->push_line(format(m));
  }
  writer_->push_line(format(line));
}

}  // namespace tovra::lib
