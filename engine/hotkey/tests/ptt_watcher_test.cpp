// The push-to-talk watcher against a real X server (Xvfb started by the
// test), with key and button presses made by xdotool.
#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/hotkey/keys.h"
#include "engine/hotkey/ptt_watcher.h"
#include "engine/hotkey/tests/virtual_display.h"

namespace tovra::hotkey {
namespace {

using namespace std::chrono_literals;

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
