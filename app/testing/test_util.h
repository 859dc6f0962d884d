#pragma once
// Small helpers of the client's tests: temporary folders, files, processes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovra::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A data folder the client cannot write in: a read-only folder, or, for a
// user whom file modes do not stop (root), a path below a regular file.
std::filesystem::path unwritable_dir(const TempDir& dir);

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// A finished child process: exit status (-1 when killed), standard output
// and standard error.
struct RunResult {
  int status = -1;
  int signal = 0;
  std::string out, err;
};

// Runs `program` with `args`, with `env` ("NAME=value") added to this
// process's environment and the variables in `unset` removed; waits at most
// `timeout_s` seconds (then kills it).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, const std::vector<std::string>& unset = {},
              double timeout_s = 60);

// A started client, killed at the end if still running.
class Child {
 public:
  // `env` entries ("NAME=value") are added to this process's environment.
  Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  // Exit status, or -1 when it did not end within `timeout_s`.
  int wait(double timeout_s = 30);

 private:
  int pid_ = -1;
  bool done_ = false;
};

// The built programs.
std::string tovra_program();
std::string fixture_program();

}  // namespace tovra::test
