#pragma once
// CPU time of this process's threads picked by name (an in-process server's
// threads apart from its clients'), read from /proc/self/task, and the
// starting of named threads that run one io_context.
#include <dirent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <asio.hpp>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovra::bench {

struct CpuTime {
  double user = 0, system = 0;  // seconds, counted in clock ticks (/proc stat)
  double exact = 0;             // seconds on the CPU by the threads' own clocks (nanoseconds); 0 for a process
};

// utime and stime of a /proc stat line.
inline CpuTime parse_stat(const std::string& line) {
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(line.substr(close + 2));
  std::string field;
  CpuTime t;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (int i = 0; in >> field; ++i) {
    if (i == 11) t.user = std::stod(field) / tick;
    if (i == 12) {
      t.system = std::stod(field) / tick;
      break;
    }
  }
  return t;
}

inline std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The CPU clock of thread `tid` of this process, as pthread_getcpuclockid
// builds it (the kernel's per-thread scheduler clock); the tick counts of
// /proc are too coarse for runs of a few seconds.
inline double thread_clock_seconds(pid_t tid) {
  const auto id = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
  timespec ts{};
  if (::clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Calls f(tid, "/proc/self/task/<tid>") for each thread of this process
// whose name starts with one of `prefixes`.
template <class F>
void for_each_thread(std::initializer_list<std::string_view> prefixes, F f) {
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    const std::string comm = read_first_line(base + "/comm");
    bool match = false;
    for (auto p : prefixes) match = match || comm.starts_with(p);
    if (match) f(static_cast<pid_t>(std::atoi(e->d_name)), base);
  }
  ::closedir(d);
}

// The CPU time of this process's threads whose names start with one of
// `prefixes` (the server's threads of an in-process run).
inline CpuTime cpu_of_threads(std::initializer_list<std::string_view> prefixes) {
  CpuTime sum;
  for_each_thread(prefixes, [&](pid_t tid, const std::string& base) {
    const CpuTime t = parse_stat(read_first_line(base + "/stat"));
    sum.user += t.user;
    sum.system += t.system;
    sum.exact += thread_clock_seconds(tid);
  });
  return sum;
}

// Each such thread's CPU-clock seconds by thread id (to find the busiest).
inline std::map<pid_t, double> thread_clocks(std::initializer_list<std::string_view> prefixes) {
  std::map<pid_t, double> out;
  for_each_thread(prefixes, [&](pid_t tid, const std::string&) { out[tid] = thread_clock_seconds(tid); });
  return out;
}

inline CpuTime cpu_of_process(pid_t pid) {
  return parse_stat(read_first_line("/proc/" + std::to_string(pid) + "/stat"));
}

// Starts n threads named `name` that run `io` until it stops.
inline void run_threads(asio::io_context& io, unsigned n, std::vector<std::thread>& threads, const char* name) {
  for (unsigned i = 0; i < n; ++i)
    threads.emplace_back([&io, name] {
      ::pthread_setname_np(::pthread_self(), name);
      io.run();
    });
}

}  // namespace tovra::bench
