// The push-to-talk watcher against a real X server (Xvfb started by the
// test), with key and button presses made by xdotool.
#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/hotkey/keys.h"
#include "engine/hotkey/ptt_watcher.h"

extern char** environ;

namespace tovra::hotkey {
namespace {

using namespace std::chrono_literals;

// Xvfb on a display it picks itself; DISPLAY points at it while it lives.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", "320x240x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return;
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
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

void xdotool(const std::string& args) {
  const std::string cmd = "xdotool " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Waits (generously) until the flag shows `want`.
bool becomes(const std::atomic<bool>& flag, bool want) {
  for (int i = 0; i < 1000; ++i) {
    if (flag.load() == want) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The keysym Xvfb's keymap gives a key code, by name (what xdotool presses).
// Another key code carrying the same keysym first (Xvfb maps XF86Tools to
// both 179 and 191) is cleared, so that xdotool presses this one.
std::string keysym_for(int code) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "";
  const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
  for (int guard = 0; sym != NoSymbol && guard < 8; ++guard) {
    const KeyCode first = XKeysymToKeycode(d, sym);
    if (first == code || first == 0) break;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d, first, 1, &none, 1);
    XSync(d, False);
  }
  XCloseDisplay(d);
  const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
  return name ? name : "";
}

TEST(KeyLabel, Table) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"F9", "F9"},
      {"", ""},
      {"Mouse4", "Mouse button 4 (back)"},
      {"Mouse5", "Mouse button 5 (forward)"},
      {"Grave", "` (backtick)"},
      {"LControl", "Left Ctrl"},
      {"RAlt", "Right Alt"},
      {"RShift", "Right Shift"},
      {"CapsLock", "CapsLock"},
      {"grave", "grave"},
      {"Hyper", "Hyper"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(key_label(name), label) << name;
  EXPECT_EQ(KEYS.size(), 21u);
  EXPECT_EQ(KEYS.front().name, "Grave");
  EXPECT_FALSE(find_key("Hyper").has_value());
}

TEST(PttWatcher, HeldFollowsKeysAndButtonsWithOneRepaintPerChange) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ready());
  auto held = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> repaints{0};
  auto watcher = start_watcher("Grave", held, [&] { repaints.fetch_add(1); });

  struct Case {
    std::string key;
    int code;    // 0: a pointer button
    int button;
  };
  const std::vector<Case> cases{{"Grave", 49, 0}, {"RControl", 105, 0}, {"CapsLock", 66, 0},
                                {"F13", 191, 0},  {"Mouse4", 0, 4},     {"Mouse5", 0, 5}};
  for (const auto& c : cases) {
    watcher->set_key(c.key);
    std::this_thread::sleep_for(40ms);  // a few polls on the new key
    const int before = repaints.load();
    const std::string sym = c.code ? keysym_for(c.code) : "";
    if (c.code) ASSERT_FALSE(sym.empty()) << c.key;
    xdotool(c.code ? "keydown " + sym : "mousedown " + std::to_string(c.button));
    EXPECT_TRUE(becomes(*held, true)) << c.key;
    std::this_thread::sleep_for(60ms);  // held across several polls
    EXPECT_EQ(repaints.load(), before + 1) << c.key;
    xdotool(c.code ? "keyup " + sym : "mouseup " + std::to_string(c.button));
    EXPECT_TRUE(becomes(*held, false)) << c.key;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(repaints.load(), before + 2) << c.key;
  }

  // A button held while the key is Grave is not held; switching the key to
  // Mouse5 picks it up at the next poll.
  watcher->set_key("Grave");
  xdotool("mousedown 5");
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(held->load());
  watcher->set_key("Mouse5");
  EXPECT_TRUE(becomes(*held, true));
  // A name outside the table is never held.
  watcher->set_key("Hyper");
  EXPECT_TRUE(becomes(*held, false));
  xdotool("mouseup 5");
  watcher->stop();
}

TEST(PttWatcher, NoDisplayWarnsOnceAndNeverHolds) {
  const char* old = std::getenv("DISPLAY");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DISPLAY", ":999999", 1);
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto log = std::make_shared<spdlog::logger>(LOG_TARGET, sink);
  spdlog::register_logger(log);
  std::atomic<bool> stop{false};
  std::atomic<bool> held{false};
  KeyName key("Grave");
  int repaints = 0;
  run_ptt_watcher(stop, key, held, [&] { ++repaints; });  // returns at once
  spdlog::drop(LOG_TARGET);
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  else ::unsetenv("DISPLAY");
  EXPECT_FALSE(held.load());
  EXPECT_EQ(repaints, 0);
  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("push-to-talk unavailable: can't read keyboard state"), std::string::npos);
  EXPECT_NE(lines[0].find("warning"), std::string::npos);
}

}  // namespace
}  // namespace tovra::hotkey
