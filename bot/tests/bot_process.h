#pragma once
// Runs the built bot as a child process with TMPDIR set to a folder of the
// test's own, its output captured through files (no pipes to deadlock on).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/temp_dir.h"

extern char** environ;

namespace tovra::bottest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path bot_binary() { return fs::path(TOVRA_BINARY_DIR) / "bot" / "bot"; }

// One bot process: started by the constructor, reaped by finish() or the
// destructor (which kills it first when it still runs).
class BotProcess {
 public:
  // `tmpdir` becomes the child's TMPDIR; `scratch` takes its output files.
  BotProcess(const std::vector<std::string>& args, const fs::path& tmpdir, const fs::path& scratch,
             const std::string& tag = "bot")
      : out_(scratch / (tag + ".out")), err_(scratch / (tag + ".err")) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string bin = bot_binary().string();
    std::vector<std::string> argv_text{bin};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The first entry of a name wins, so this TMPDIR overrides the inherited one.
    std::vector<std::string> env_text{"TMPDIR=" + tmpdir.string()};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~BotProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }
  BotProcess(const BotProcess&) = delete;
  BotProcess& operator=(const BotProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether the child has not ended yet.
  bool running() { return pid_ > 0 && !status_ && !reap(false); }

  // Waits for the end, at most a generous `limit` (then kills it); the exit
  // status, 128 + signal for a killed child, -1 when it did not end in time.
  int finish(std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < end) {
      if (reap(false)) break;
      std::this_thread::sleep_for(10ms);
    }
    if (!status_) {
      ::kill(pid_, SIGKILL);
      reap(true);
      return -1;
    }
    return *status_;
  }

  // Kills the child (SIGTERM) and reaps it.
  void stop() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      reap(true);
    }
  }

  // Polls standard output until it holds `text`; false when the child ended
  // without it or nothing came within a generous minute.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(text) != std::string::npos) return true;
      if (status_ || reap(false)) return out().find(text) != std::string::npos;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string out() const { return testing::read_file(out_); }
  std::string err() const { return testing::read_file(err_); }

 private:
  bool reap(bool block) {
    int ws = 0;
    const pid_t r = ::waitpid(pid_, &ws, block ? 0 : WNOHANG);
    if (r != pid_) return false;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return true;
  }

  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A test's own folders: tmp (the bot's TMPDIR) and out (output files).
struct Folders {
  testing::TempDir root;
  fs::path tmp = root / "tmp";
  fs::path out = root / "out";
  Folders() {
    fs::create_directory(tmp);
    fs::create_directory(out);
  }
  std::vector<std::string> tmp_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace tovra::bottest
