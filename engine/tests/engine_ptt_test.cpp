// The engine's push-to-talk watcher: started only when the host asks, on the
// key of the settings, feeding ptt_pressed; a key changed in the settings
// counts at once.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include "engine/hotkey/tests/virtual_display.h"
#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

using hotkey::xdotool;

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool has_thread(const std::string& name) {
  const auto names = thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool becomes(const std::atomic<bool>& flag, bool want) {
  return eventually([&] { return flag.load() == want; });
}

TEST(EnginePtt, WatcherFeedsPttPressedAndFollowsTheKey) {
  hotkey::VirtualDisplay display;
  ASSERT_TRUE(display.ready());
  TempDir tmp;
  std::atomic<int> repaints{0};
  auto o = test_options(tmp.path());
  o.push_to_talk = true;
  o.repaint = [&] { repaints.fetch_add(1); };
  {
    Engine e = start_engine(std::move(o));
    // The thread names itself once it runs.
    EXPECT_TRUE(eventually([] { return has_thread("tovra-ptt"); }));
    const auto& pressed = e.record()->ptt_pressed;
    EXPECT_FALSE(pressed.load());

    xdotool("keydown grave");  // the default key, Grave
    EXPECT_TRUE(becomes(pressed, true));
    xdotool("keyup grave");
    EXPECT_TRUE(becomes(pressed, false));
    EXPECT_GE(repaints.load(), 2);

    // A new key through the settings counts from the next poll.
    Settings settings = e.record()->state.read()->settings;
    settings.ptt_key = "Mouse5";
    e.apply_settings(settings);
    xdotool("mousedown 5");
    EXPECT_TRUE(becomes(pressed, true));
    xdotool("mouseup 5");
    EXPECT_TRUE(becomes(pressed, false));
  }
  // Dropping the engine stops the watcher. A joined thread can still be
  // listed for a moment: the kernel wakes the joiner before it drops the
  // thread from /proc.
  EXPECT_TRUE(eventually([] { return !has_thread("tovra-ptt"); }));
}

TEST(EnginePtt, NoWatcherUnlessAsked) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  EXPECT_FALSE(has_thread("tovra-ptt"));
  e.set_ptt_key("Mouse4");  // nothing to tell
  EXPECT_FALSE(e.record()->ptt_pressed.load());
}

}  // namespace
}  // namespace tovra::enginetest
