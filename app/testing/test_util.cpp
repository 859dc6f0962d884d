/*
 * Gives tests temporary folders, whole-file reads and writes, and child processes. A program is
 * either run to its end with both output streams collected, or started as a Child that goes on
 * beside the test until it is waited for or killed. Two gtest environments, registered before
 * main, hold the program after the last test until its background threads have ended.
 */
#include "app/testing/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/base/background.h"
#include "engine/tests/engine_fixture.h"

// POSIX leaves this declaration to the program; run copies the parent's variables from it.
extern char** environ;

namespace tovra::test {
namespace fs = std::filesystem;

namespace {

// The client's background workers (a dictionary load, an emoji decode) are
// joined once every test has run, so none is still running or ending when
// the test program exits (app/base/background.h).
class JoinBackgroundWorkers final : public ::testing::Environment {
 public:
  void TearDown() override { app::join_background(); }
};
// gtest takes ownership of the environment, so there is no delete. The variable exists to make the
// registration run during static initialisation.
[[maybe_unused]] ::testing::Environment* const join_background_workers =
    ::testing::AddGlobalTestEnvironment(new JoinBackgroundWorkers);

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the final name into this string, so it must be a mutable copy.
  std::string tmpl = (fs::temp_directory_path() / "tovra-app-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec because an exception leaving a destructor would end the program.
  std::error_code ec;
  // A test may have made parts read-only.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator visits what lies below path_ but not path_ itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path unwritable_dir(const TempDir& dir) {
  if (::geteuid() != 0) {
    const fs::path p = dir.path() / "read-only";
    fs::create_directory(p);
    // The folder can still be listed and entered, but nothing can be created in it.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
    return p;
  }
  // A regular file cannot have children, so creating "home" below it fails with ENOTDIR even for
  // root.
  write_file(dir.path() / "plain-file", "");
  return dir.path() / "plain-file" / "home";
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::vector<std::string>& unset, double timeout_s) {
  int out_pipe[2], err_pipe[2];
  // The copies dup2 makes on 1 and 2 lose the close-on-exec flag, while the original pipe ends
  // vanish at exec. The child therefore holds each write end just once, and its exit gives end of
  // file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    const std::string name = s.substr(0, s.find('='));
    // A variable is dropped when unset names it or env replaces it: HOME=/root with "HOME=/tmp/x"
    // in env leaves the second alone. As env is appended after this filter, a name in both lists
    // ends up set.
    bool drop = false;
    for (const auto& u : unset) drop = drop || name == u;
    for (const auto& n : env) drop = drop || n.substr(0, n.find('=')) == name;
    if (!drop) envs.push_back(s);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  // These pointers borrow from program, args and envs, which must stay unchanged until the exec.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The parent closes its write ends right after the fork; left open, they would keep the reads
  // below from ever seeing end of file.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // Both pipes are watched together, so a child that fills one cannot stall while the parent waits
  // on the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The kill happens once, and the loop then goes on to collect output still in the pipes. From
    // there poll gets a fixed 1000 ms, since a negative timeout would wait without limit.
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    ::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000)));
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the closed stream is no longer reported.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed at the deadline keeps status -1 and has signal 9.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // putenv runs after the fork, so this process's own environment is untouched. It keeps the
    // pointer, and the strings live on in the child until the exec.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

Child::~Child() {
  // A reaped pid may already belong to another process, so done_ prevents the kill. The check on
  // pid_ matters too: kill with -1 would signal every process it may reach.
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Looks every 20 ms without blocking. After -1 the child is still running and can be waited for
// again.
int Child::wait(double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      // A death by signal is reported the way shells do it: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

namespace {

// At the end of a test program, waits for the detached workers that end on
// their own (a dictionary load, GIF searches and downloads): one still
// running while the exit handlers destroy the static objects it uses (the
// log's state, library globals) crashes it, and one still ending leaves its
// thread-local state to the leak checker.
class DetachedWorkersEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const char* name : {"tovra-spell", "tovra-gif", "tovra-giphy"})
      EXPECT_TRUE(enginetest::eventually([&] { return enginetest::threads_named(name) == 0; }))
          << name << " is still running";
  }
};

// gtest tears environments down in reverse order of registration, so this wait comes before the
// join registered above.
[[maybe_unused]] auto* const g_workers_end = ::testing::AddGlobalTestEnvironment(new DetachedWorkersEnd);

}  // namespace

std::string tovra_program() { return std::string(TOVRA_BINARY_DIR) + "/app/tovra"; }
std::string fixture_program() { return std::string(TOVRA_BINARY_DIR) + "/app/tovra-fixture"; }

}  // namespace tovra::test
