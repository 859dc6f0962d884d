#pragma once
// Starts `tovra-server` for a benchmark: a port of the system's choice on
// loopback, its data in `dir`/community and its standard output in
// `dir`/server.txt. Returns that output once the server says it serves, or
// empty when it did not start within a minute; `pid` is the process (-1 when
// it could not be spawned), for the caller to stop.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tovra::bench {

inline std::string start_server_process(const std::filesystem::path& program, const std::filesystem::path& dir,
                                        pid_t& pid) {
  const std::filesystem::path out = dir / "server.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {program.string(), "--data", (dir / "community").string(), "--bind",
                                   "127.0.0.1:0", "--public-host", "127.0.0.1", "run"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid > 0 && std::chrono::steady_clock::now() < end) {
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("Press Ctrl+C to stop.") != std::string::npos) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace tovra::bench
