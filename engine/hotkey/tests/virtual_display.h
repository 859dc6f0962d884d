/*
 * Gives a test its own X server and a way to press keys on it. The constructor spawns Xvfb, blocks
 * until it reports its display number through a pipe, and then points DISPLAY there. Code that
 * opens the default display must therefore run after construction, and tests check ready() first.
 */
#pragma once
// Xvfb started by a test on a display it picks itself, and xdotool to press
// keys and buttons on it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tovra::hotkey {

// Xvfb on a display it picks itself; DISPLAY points at it while it lives.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child needs only the write end, whose descriptor number is passed as text after
    // -displayfd.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", "320x240x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // The parent must also close its own write end; otherwise the read loop would never see end of
    // file if Xvfb exited without reporting.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return;
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    // A reported 7 becomes ":7"; a name left empty is what ready() reads as failure.
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
  }
  ~VirtualDisplay() {
    if (old_) ::setenv("DISPLAY", old_->c_str(), 1);
    else ::unsetenv("DISPLAY");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int ws = 0;
      ::waitpid(pid_, &ws, 0);
    }
  }
  bool ready() const { return !name_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::optional<std::string> old_;
};

inline void xdotool(const std::string& args) {
  const std::string cmd = "xdotool " + args;
  // A fatal assertion returns from this helper only, so the calling test carries on after a
  // failure.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace tovra::hotkey
