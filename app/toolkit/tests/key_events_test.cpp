// Keys and characters delivered faster than frames: the window's queue hands
// each frame only what it can read in order, so chords and taps pressed
// within one frame mean what they meant. The queue alone, then the whole App
// with the composer fed by it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/toolkit/key_events.h"
#include "app/testing/app_driver.h"

namespace tovra::test {
namespace {

using app::KeyEvents;
using app::Modifier;

// Indexes for the modifier keys; the driver's key map puts the toolkit's
// named keys at their own index, below these.
constexpr int kShift = 400, kCtrl = 401;

struct Seen {
  bool enter = false, shift = false, ctrl = false, a = false;
  std::u32string chars;
  bool operator==(const Seen&) const = default;
};

TEST(KeyQueue, EachFrameReadsOnlyWhatItCanTellApart) {
  struct Case {
    const char* name;
    void (*events)(KeyEvents&);
    std::vector<Seen> frames;
  } cases[] = {
      {"instant Shift+Enter keeps Shift with the Enter",
       [](KeyEvents& q) {
         q.key(kShift, true, Modifier::Shift);
         q.key(ImGuiKey_Enter, true, Modifier::None, true);
         q.key(kShift, false, Modifier::Shift);
         q.key(ImGuiKey_Enter, false, Modifier::None, true);
       },
       {{true, true, false, false, U""}, {false, false, false, false, U""}}},
      {"a tap within a frame is still a press",
       [](KeyEvents& q) {
         q.key(ImGuiKey_Enter, true, Modifier::None, true);
         q.key(ImGuiKey_Enter, false, Modifier::None, true);
       },
       {{true, false, false, false, U""}, {}}},
      {"instant Ctrl+A, then typing after it",
       [](KeyEvents& q) {
         q.key(kCtrl, true, Modifier::Ctrl);
         q.key(ImGuiKey_A, true);
         q.key(ImGuiKey_A, false);
         q.key(kCtrl, false, Modifier::Ctrl);
         q.character(U'x');
       },
       {{false, false, true, true, U""}, {false, false, false, false, U"x"}}},
      {"text before Enter goes with it, text after waits",
       [](KeyEvents& q) {
         q.character(U'h');
         q.character(U'i');
         q.key(ImGuiKey_Enter, true, Modifier::None, true);
         q.character(U'!');
         q.key(ImGuiKey_Enter, false, Modifier::None, true);
       },
       {{true, false, false, false, U"hi"}, {false, false, false, false, U"!"}}},
      {"plain typing is not held back",
       [](KeyEvents& q) {
         q.key(ImGuiKey_A, true);
         q.character(U'a');
         q.key(ImGuiKey_A, false);
         q.key(kShift, true, Modifier::Shift);
         q.key(ImGuiKey_A, true);
         q.character(U'A');
         q.key(ImGuiKey_A, false);
         q.key(kShift, false, Modifier::Shift);
       },
       {{false, false, false, false, U"aA"}}},
  };
  for (const auto& c : cases) {
    KeyEvents q;
    ImGuiIO io;
    app::CharInput chars;
    c.events(q);
    std::vector<Seen> frames;
    bool more = true;
    for (int i = 0; i < 10 && (more || frames.size() < c.frames.size()); ++i) {
      more = q.apply(io, chars);
      chars.new_frame();
      frames.push_back({io.KeysDown[ImGuiKey_Enter], io.KeyShift, io.KeyCtrl, io.KeysDown[ImGuiKey_A], chars.take()});
    }
    EXPECT_EQ(frames.size(), c.frames.size()) << c.name;
    for (std::size_t i = 0; i < std::min(frames.size(), c.frames.size()); ++i)
      EXPECT_TRUE(frames[i] == c.frames[i]) << c.name << ", frame " << i;
  }
}

TEST(KeyQueue, LettingGoForgetsHeldKeysAndWaitingEvents) {
  KeyEvents q;
  ImGuiIO io;
  app::CharInput chars;
  q.key(ImGuiKey_A, true);
  q.key(ImGuiKey_A, false);
  q.apply(io, chars);
  q.release_all();
  EXPECT_FALSE(q.pending());
  q.apply(io, chars);
  EXPECT_FALSE(io.KeysDown[ImGuiKey_A]);
}

const std::string kFixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "One", "status": "connected",
  "me": "me", "members": [{"user_id": "me", "name": "Ada", "role": "owner"}],
  "channels": [{"id": 5, "kind": "text", "name": "general"}],
  "history": [{"channel": 5, "complete": true, "messages": []}]}]})";

class QueuedKeys : public AppDriver {
 protected:
  void SetUp() override {
    AppDriver::SetUp();
    start(kFixture);
    frame();
  }
  void type(std::u32string_view text) {
    for (char32_t c : text) app::key_events().character(c);
    frames_from_queue();
  }
  void press(int key, bool command = true) {
    app::key_events().key(key, true, Modifier::None, command);
    app::key_events().key(key, false, Modifier::None, command);
  }
  std::string draft() { return app_->composer().drafts[chat::ChatKey{"k1", 5}]; }
  int sends() const {
    const auto calls = engine_->calls();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [](const std::string& c) { return c.starts_with("send_message"); }));
  }
};

TEST_F(QueuedKeys, ChordsAndTapsWithinOneFrameReachTheComposerInOrder) {
  type(U"hello");
  ASSERT_EQ(draft(), "hello");
  // Shift let go before Enter, all before the next frame: a line break.
  app::key_events().key(kShift, true, Modifier::Shift);
  app::key_events().key(ImGuiKey_Enter, true, Modifier::None, true);
  app::key_events().key(kShift, false, Modifier::Shift);
  app::key_events().key(ImGuiKey_Enter, false, Modifier::None, true);
  frames_from_queue();
  EXPECT_EQ(draft(), "hello\n");
  EXPECT_EQ(sends(), 0);
  // Ctrl+A let go at once, then a character: it replaces everything.
  app::key_events().key(kCtrl, true, Modifier::Ctrl);
  press(ImGuiKey_A, false);
  app::key_events().key(kCtrl, false, Modifier::Ctrl);
  app::key_events().character(U'x');
  frames_from_queue();
  EXPECT_EQ(draft(), "x");
  // A quick Enter sends once; what was typed right after it stays.
  press(ImGuiKey_Enter);
  app::key_events().character(U'y');
  frames_from_queue();
  EXPECT_EQ(sends(), 1);
  EXPECT_EQ(draft(), "y");
}

}  // namespace
}  // namespace tovra::test
