#pragma once
// The App in a real window: after each rendered frame `step` looks at the
// App and the picture and says whether to go on. Frames keep coming every
// 15 ms, so input from outside (xdotool) is seen without waiting.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/ui/app.h"
#include "app/ui/window.h"

namespace tovra::app {

class Steps final : public WindowApp {
 public:
  using Step = std::function<bool(App& app, const Pixels& pixels)>;
  Steps(std::unique_ptr<App> app, Step step) : app_(std::move(app)), step_(std::move(step)) {}
  void update(WindowControl& window) override {
    app_->update(window);
    window.repaint().request_after(std::chrono::milliseconds(15));
  }
  void after_render(WindowControl& window, int w, int h) override {
    if (!step_(*app_, read_back_buffer(w, h))) window.close();
  }
  void on_exit() override { app_->on_exit(); }

 private:
  std::unique_ptr<App> app_;
  Step step_;
};

}  // namespace tovra::app
