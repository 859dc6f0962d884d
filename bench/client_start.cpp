// Desktop client start and idle costs, on a private Xvfb server, of the real
// client over its engine, with one server saved and connected (a real
// tovra-server on loopback, joined beforehand by a headless engine):
//  - exec to first frame, beside exec to exit of the same program with
//    --help;
//  - CPU over 10 s of idling, beside the same window redrawing back to back;
//  - resident memory at idle, beside the --help run's peak;
//  - the font atlas, beside the toolkit's own default font alone;
//  - closing the window (as a window manager asks) to the process's exit,
//    beside exec to exit of --help.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/toolkit/fonts.h"
#include "engine/engine.h"
#include "bench/server_process.h"

// Last: Xlib defines macros (Status, None) that the project's headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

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

// `tovra-server` on a port of the system's choice with its data in `dir`;
// its invite link, or empty when it did not start in time.
std::string start_server(const fs::path& program, const fs::path& dir, pid_t& pid) {
  const std::string text = tovra::bench::start_server_process(program, dir, pid);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("Invite link for friends:\n +(tovra://\\S+)"))) return {};
  return m[1];
}

// Joins `link` from a headless engine in `home` and waits until it is
// connected; the engine is gone when this returns.
bool join_headless(const fs::path& home, const std::string& link) {
  tovra::EngineOptions options;
  options.data_folder = home;
  auto engine = tovra::Engine::start(std::move(options));
  if (!engine) return false;
  auto key = engine->join(link);
  if (!key) return false;
  const auto end = Clock::now() + std::chrono::seconds(60);
  bool connected = false;
  while (!connected && Clock::now() < end) {
    {
      auto st = engine->shared().read();
      const auto* s = st->find_server(*key);
      connected = s && s->status.state == tovra::state::ConnState::Connected;
    }
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  engine->shutdown();
  return connected;
}

// Asks every top-level window of class "tovra" on `display` to close, as a
// window manager does (WM_DELETE_WINDOW); false when there is none.
bool ask_to_close(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool asked = false;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d, children[i], &hint)) continue;
      const bool ours = hint.res_class && std::string(hint.res_class) == "tovra";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (!ours) continue;
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = children[i];
      ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &ev);
      asked = true;
    }
    if (children) XFree(children);
  }
  XFlush(d);
  XCloseDisplay(d);
  return asked;
}

// Milliseconds from the close request to the process's exit (at most 30 s,
// then it is killed); a negative value when no window could be asked.
double close_to_exit_ms(pid_t pid, const std::string& display) {
  const auto t0 = Clock::now();
  if (!ask_to_close(display)) {
    stop(pid);
    return -1;
  }
  const auto end = t0 + std::chrono::seconds(30);
  while (Clock::now() < end) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid)
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return 30000;
}

}  // namespace

int main(int, char** argv) {
  const fs::path root = fs::canonical(fs::path(argv[0])).parent_path().parent_path();
  const std::string client_prog = (root / "app" / "tovra").string();
  const fs::path dir = fs::temp_directory_path() / ("tovra-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // One server, saved and connected once by a headless engine; the busy
  // comparison gets a copy of the same data folder.
  pid_t server = -1;
  const std::string link = start_server(root / "server" / "tovra-server", dir, server);
  if (link.empty() || !join_headless(dir / "home", link)) {
    std::printf("the server did not start or could not be joined\n");
    if (server > 0) stop(server);
    return 1;
  }
  fs::copy(dir / "home", dir / "busy", fs::copy_options::recursive);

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
  pid_t help = spawn({client_prog, "--help"}, {display});
  int status = 0;
  rusage ru{};
  ::wait4(help, &status, 0, &ru);
  const double help_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long help_rss = ru.ru_maxrss;

  t0 = Clock::now();
  pid_t client = spawn({client_prog}, {display, home, "SPDLOG_LEVEL=info"});
  const fs::path log = dir / "home" / "tovra.log";
  if (!wait_for_text(log, "first frame", 60)) {
    std::printf("no first frame\n");
    stop(client);
    stop(xvfb);
    stop(server);
    return 1;
  }
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!wait_for_text(log, "connected server=", 60)) std::printf("the client did not connect\n");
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
  const double close_ms = close_to_exit_ms(client, display.substr(std::strlen("DISPLAY=")));

  // Comparison: the same window drawing frames back to back.
  pid_t busy = spawn({client_prog},
                     {display, "TOVRA_HOME=" + (dir / "busy").string(), "SPDLOG_LEVEL=info",
                      "TOVRA_SCREENSHOT=" + (dir / "never.png").string(), "TOVRA_SCREENSHOT_FRAMES=100000000"});
  wait_for_text(dir / "busy" / "tovra.log", "first frame", 60);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double b0 = cpu_seconds(busy);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double busy_cpu = (cpu_seconds(busy) - b0) / 10.0 * 100.0;
  stop(busy);
  stop(xvfb);
  stop(server);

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
  std::printf("window close to exit:     %8.1f ms   (--help, exec to exit: %.1f ms)\n", close_ms, help_ms);
  fs::remove_all(dir);
  return 0;
}
