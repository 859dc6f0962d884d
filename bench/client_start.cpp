// Desktop client start and idle costs, on a private Xvfb server:
//  - exec to first frame of tovra-fixture (one connected server in its
//    fixture), beside exec to exit of the same program with --help;
//  - CPU over 10 s of idling, beside the same window redrawing back to back;
//  - resident memory at idle, beside the --help run's peak;
//  - the font atlas, beside the toolkit's own default font alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/fonts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (out_fd >= 0) ::dup2(out_fd, 3);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
  }
  return pid;
}

double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long rss_kib(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Waits until `needle` appears in the file; the time it appeared.
bool wait_for_text(const fs::path& file, const std::string& needle, double timeout_s) {
  const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (Clock::now() < end) {
    if (read_file(file).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

}  // namespace

int main(int, char** argv) {
  const fs::path bin = fs::canonical(fs::path(argv[0])).parent_path().parent_path() / "app";
  const std::string fixture_prog = (bin / "tovra-fixture").string();
  const fs::path dir = fs::temp_directory_path() / ("tovra-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fixture = dir / "fixture.json";
  std::ofstream(fixture) << R"({"display_name": "Ada", "servers": [{"key": "k1", "name": "Friends", "status": "connected",)"
                            R"( "channels": [{"id": 1, "kind": "text", "name": "general"}]}]})";

  // A private X server; it tells its display number on a pipe.
  int p[2];
  if (::pipe(p) != 0) return 1;
  pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, p[1]);
  ::close(p[1]);
  char buf[16] = {};
  if (::read(p[0], buf, sizeof buf - 1) <= 0) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  const std::string display = "DISPLAY=:" + std::string(buf, std::strcspn(buf, "\n"));
  const std::string home = "TOVRA_HOME=" + (dir / "home").string();

  // Baseline: the same program printing its help.
  auto t0 = Clock::now();
  pid_t help = spawn({fixture_prog, fixture.string(), "--help"}, {display});
  int status = 0;
  rusage ru{};
  ::wait4(help, &status, 0, &ru);
  const double help_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long help_rss = ru.ru_maxrss;

  t0 = Clock::now();
  pid_t client = spawn({fixture_prog, fixture.string()}, {display, home, "SPDLOG_LEVEL=info"});
  const fs::path log = dir / "home" / "tovra.log";
  if (!wait_for_text(log, "first frame", 60)) {
    std::printf("no first frame\n");
    stop(client);
    stop(xvfb);
    return 1;
  }
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double c0 = cpu_seconds(client);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double idle_cpu = (cpu_seconds(client) - c0) / 10.0 * 100.0;
  const long idle_rss = rss_kib(client);
  std::string atlas;
  {
    const std::string text = read_file(log);
    const auto at = text.find("font atlas ");
    if (at != std::string::npos) atlas = text.substr(at, text.find('\n', at) - at);
  }
  stop(client);

  // Comparison: the same window drawing frames back to back.
  pid_t busy = spawn({fixture_prog, fixture.string()},
                     {display, "TOVRA_HOME=" + (dir / "busy").string(), "SPDLOG_LEVEL=info",
                      "TOVRA_SCREENSHOT=" + (dir / "never.png").string(), "TOVRA_SCREENSHOT_FRAMES=100000000"});
  wait_for_text(dir / "busy" / "tovra.log", "first frame", 60);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double b0 = cpu_seconds(busy);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double busy_cpu = (cpu_seconds(busy) - b0) / 10.0 * 100.0;
  stop(busy);
  stop(xvfb);

  // The toolkit's default font alone.
  ImGui::CreateContext();
  ImGui::GetIO().Fonts->AddFontDefault();
  unsigned char* px;
  int w, h;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  const double default_mib = w * h * 4 / 1048576.0;
  ImGui::DestroyContext();

  std::printf("exec to first frame:      %8.1f ms   (--help, exec to exit: %.1f ms)\n", first_ms, help_ms);
  std::printf("idle CPU over 10 s:       %8.2f %%    (same window redrawing back to back: %.1f %%)\n", idle_cpu,
              busy_cpu);
  std::printf("resident memory at idle:  %8.1f MiB  (--help peak: %.1f MiB)\n", idle_rss / 1024.0, help_rss / 1024.0);
  std::printf("%s   (the toolkit's default font alone: %.2f MiB)\n", atlas.c_str(), default_mib);
  std::printf("(the fixture's server is marked connected; no network runs)\n");
  fs::remove_all(dir);
  return 0;
}
