#pragma once
// What the engine tests share: a real tovra-server process on loopback with
// the links from its banner, and an engine in a temporary data folder with
// short time limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/engine.h"
#include "temp_dir.h"

extern char** environ;

namespace tovra::enginetest {

using namespace std::chrono_literals;
using testing::TempDir;

// Threads of this process named `name` now.
inline int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) ++n;
  }
  return n;
}

inline std::filesystem::path server_binary() {
  return std::filesystem::path(TOVRA_BINARY_DIR) / "server" / "tovra-server";
}

// Polls `done` until it holds, at most a generous `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// `tovra-server --bind 127.0.0.1:{port} --public-host 127.0.0.1 run` in a
// data folder of its own.
class ServerProcess {
 public:
  explicit ServerProcess(std::string name = "Test Club") : name_(std::move(name)) { start(0); }
  ~ServerProcess() {
    const bool running = pid_ > 0;
    const int rc = stop();
    if (running) {
      EXPECT_EQ(rc, 0) << testing::read_file(scratch_->path() / "stderr.txt");
    }
  }

  // Starts on `port` (0: the system chooses) and reads the links.
  void start(std::uint16_t port) {
    scratch_ = std::make_unique<TempDir>();
    out_ = scratch_->path() / "stdout.txt";
    const std::vector<std::string> args = {server_binary().string(), "--data", data().string(), "--bind",
                                           "127.0.0.1:" + std::to_string(port), "--public-host", "127.0.0.1",
                                           "--name", name_, "run"};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (scratch_->path() / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The server inherits the test's environment, leak checking included:
    // its exit status is checked when the fixture ends.
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(rc, 0);
    std::string out;
    ASSERT_TRUE(eventually([&] {
      out = testing::read_file(out_);
      return out.find("Press Ctrl+C to stop.") != std::string::npos;
    }, 60s)) << testing::read_file(scratch_->path() / "stderr.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("running on UDP 127\\.0\\.0\\.1:([0-9]+)"))) << out;
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    if (std::regex_search(out, m, std::regex("OWNER LINK[^\n]*\n +(tovra://\\S+)"))) owner_link_ = m[1];
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Invite link for friends:\n +(tovra://\\S+)"))) << out;
    invite_link_ = m[1];
  }

  // SIGTERM and wait; the exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int ws = 0;
    while (::waitpid(pid_, &ws, 0) < 0) {
    }
    pid_ = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

  std::filesystem::path data() const { return dir_.path() / "community"; }
  std::uint16_t port() const { return port_; }
  const std::string& owner_link() const { return owner_link_; }
  const std::string& invite_link() const { return invite_link_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  TempDir dir_;
  std::unique_ptr<TempDir> scratch_;
  std::filesystem::path out_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string owner_link_, invite_link_;
};

// Short limits for tests; the retry schedule stays as it is unless replaced.
inline SessionTiming test_timing() {
  SessionTiming t;
  t.connect = 3s;
  t.hello = 3s;
  t.ready = 5s;
  t.tick = 200ms;
  return t;
}

inline EngineOptions test_options(const std::filesystem::path& folder) {
  EngineOptions o;
  o.data_folder = folder;
  o.session_timing = test_timing();
  return o;
}

inline Engine start_engine(EngineOptions options) {
  auto e = Engine::start(std::move(options));
  if (!e) {
    ADD_FAILURE() << e.message();
    std::abort();
  }
  return std::move(e).value();
}

inline state::ConnStatus status_of(const Engine& e, std::string_view key) {
  auto st = e.record()->state.read();
  const auto* s = st->find_server(key);
  return s ? s->status : state::ConnStatus::failed("<no such server>");
}

inline bool is(const state::ConnStatus& s, state::ConnState want) { return s.state == want; }

// Waits for the reply of a request made on the caller's thread.
inline std::optional<Event> await_reply(EngineShared& shared, lib::ReplyReceiver reply,
                                        std::chrono::milliseconds limit = 30s) {
  auto p = std::make_shared<std::promise<std::optional<Event>>>();
  auto f = p->get_future();
  asio::co_spawn(
      shared.executor,
      [r = std::move(reply)]() mutable -> asio::awaitable<std::optional<Event>> { co_return co_await r.wait(); },
      [p](std::exception_ptr, std::optional<Event> ev) { p->set_value(std::move(ev)); });
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no reply in time";
    return std::nullopt;
  }
  return f.get();
}
inline std::optional<Event> await_reply(Engine& engine, lib::ReplyReceiver reply,
                                        std::chrono::milliseconds limit = 30s) {
  return await_reply(*engine.record(), std::move(reply), limit);
}

// Where the engine's tasks run, for tests that put work of their own there.
inline asio::any_io_executor executor_of(const Engine& engine) { return engine.record()->executor; }

inline std::string error_text(const std::optional<Event>& ev) {
  if (!ev) return "<no answer>";
  if (auto* e = std::get_if<ev::Error>(&*ev)) return e->message;
  return "<event " + std::to_string(ev->index()) + ">";
}

}  // namespace tovra::enginetest
