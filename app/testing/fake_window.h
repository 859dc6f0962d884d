#pragma once
// The window as the App's tests see it: nothing on screen, every request
// recorded, focus and minimising set by the test.
#include <string>
#include <vector>

#include "app/ui/window.h"

namespace tovra::test {

class FakeWindow final : public app::WindowControl {
 public:
  void set_title(const std::string& t) override {
    title = t;
    titles.push_back(t);
  }
  void restore_and_focus() override { ++restored; }
  void close() override { closed = true; }
  void set_fullscreen(bool on) override { fullscreen = on; }
  bool focused() const override { return is_focused; }
  bool minimised() const override { return is_minimised; }
  float scale() const override { return 1.0f; }
  app::RepaintSignal& repaint() override { return signal; }

  std::string title;                // the last one set
  std::vector<std::string> titles;  // every one set, in order
  int restored = 0;
  bool closed = false;
  bool fullscreen = false;
  bool is_focused = true, is_minimised = false;
  app::RepaintSignal signal;
};

}  // namespace tovra::test
