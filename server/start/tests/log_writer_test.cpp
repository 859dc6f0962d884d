// The server's standard-output writer: a reader that stalls never holds a
// logging thread up; what does not fit is dropped, counted and noted, and
// what was queued comes out in order once the reader reads again.
#include "server/start/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

namespace tovra::lib {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Reads until the writer has nothing left.
  std::string read_out(LogWriter& writer) {
    std::string all;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 20000; ++i) {
      char buf[65536];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) all.append(buf, std::size_t(n));
      else if (writer.drain(10ms)) break;
    }
    return all;
  }
  // Everything written until `wanted` shows up (or 20 s pass).
  std::string read_until(const std::string& wanted) {
    std::string all;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 20000 && all.find(wanted) == std::string::npos; ++i) {
      char buf[65536];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) all.append(buf, std::size_t(n));
      else std::this_thread::sleep_for(1ms);
    }
    return all;
  }
};

std::shared_ptr<spdlog::logger> logger_on(const std::shared_ptr<LogWriter>& writer, bool color = false) {
  auto sink = std::make_shared<QueueSink>(writer, color);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%^%l%$ %n: %v"));
  auto l = std::make_shared<spdlog::logger>("tovra_server::test", sink);
  l->set_level(spdlog::level::info);
  return l;
}

TEST(LogWriter, AStalledReaderCostsLinesNotTime) {
  Pipe pipe;
  auto writer = std::make_shared<LogWriter>(pipe.fds[1], 100);
  auto log = logger_on(writer);
  // Far more than the pipe and the queue hold, with nobody reading: every
  // call returns, and the excess is counted.
  const std::string filler(500, 'f');
  for (int i = 0; i < 5000; ++i) log->info("line {} {}", i, filler);
  EXPECT_GT(writer->dropped(), 0u);
  EXPECT_LT(writer->dropped(), 5000u);

  // Once the reader reads again, the next line is preceded by the note.
  std::string out = pipe.read_out(*writer);
  log->info("after the stall");
  out += pipe.read_until("after the stall");
  // Every drop is noted once, before the next line that got in.
  const std::regex note("warning tovra_server: ([0-9]+) log lines were dropped while standard output was not being read\n");
  std::uint64_t noted = 0;
  std::size_t last_note = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), note); it != std::sregex_iterator(); ++it) {
    noted += std::stoull((*it)[1].str());
    last_note = std::size_t(it->position());
  }
  EXPECT_EQ(noted, writer->dropped());
  EXPECT_LT(last_note, out.find("after the stall"));
  EXPECT_LT(out.find("line 0 "), out.find("line 1 ")) << "kept lines stay in order";
}

TEST(LogWriter, TextsAreKeptAndControlsEscaped) {
  Pipe pipe;
  auto writer = std::make_shared<LogWriter>(pipe.fds[1], 1);
  auto log = logger_on(writer, true);
  writer->push_text("Banner\n");
  log->info("closed: {}", "bye\x1b]0;owned\x07\r\nFAKE info line");
  writer->push_text("Shutting down...\n");
  EXPECT_TRUE(writer->drain(10s));
  const std::string out = pipe.read_until("Shutting down...");
  EXPECT_EQ(out.find("Banner\n"), 0u);
  EXPECT_NE(out.find("closed: bye\\u{1b}]0;owned\\u{07}\\r\\nFAKE info line\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\033[32minfo\033[m tovra_server::test"), std::string::npos) << "the level keeps its colour";
  EXPECT_EQ(out.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace tovra::lib
