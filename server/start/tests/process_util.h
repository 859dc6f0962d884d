#pragma once
// Runs the built tovra-server as a child process and a temporary folder that
// removes itself; shared by the tests that check the program from outside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tovra::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-start-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path server_binary() {
  return std::filesystem::path(TOVRA_BINARY_DIR) / "server" / "tovra-server";
}

// Runs the program with `args` in `cwd`, standard output and error captured
// through files in `scratch` (no pipes to deadlock on).
// A started program: its pid and where its output goes.
struct Child {
  pid_t pid = -1;
  std::filesystem::path out_path, err_path;
};

// Starts the program with `args` in `cwd`; `env` entries ("NAME=value") are
// added to this process's environment.
inline Child start_server(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::filesystem::path& scratch, const std::vector<std::string>& env = {}) {
  Child child;
  child.out_path = scratch / "stdout.txt";
  child.err_path = scratch / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  const std::string bin = server_binary().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text(env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&child.pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return child;
}

// Waits for the child to end and gathers its output.
inline Outcome finish(const Child& child) {
  Outcome o;
  if (child.pid < 0) return o;
  int ws = 0;
  while (waitpid(child.pid, &ws, 0) < 0) {
  }
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.out = slurp(child.out_path);
  o.err = slurp(child.err_path);
  return o;
}

// Polls the child's standard output until it holds `text`; false when the
// child ended first or nothing came within a generous minute.
inline bool wait_for_output(const Child& child, const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    if (slurp(child.out_path).find(text) != std::string::npos) return true;
    int ws = 0;
    if (waitpid(child.pid, &ws, WNOHANG) == child.pid) return false;
    ::usleep(10'000);
  }
  return false;
}

inline Outcome run_server(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::filesystem::path& scratch) {
  const auto out_path = scratch / "stdout.txt";
  const auto err_path = scratch / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  const std::string bin = server_binary().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  Outcome o;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return o;
  }
  posix_spawn_file_actions_destroy(&fa);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0) {
  }
  o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  o.out = slurp(out_path);
  o.err = slurp(err_path);
  return o;
}

}  // namespace tovra::testing
