#pragma once
// The window shell: one GLFW window with one renderer, the toolkit's context
// and the frame loop. The loop sleeps until input arrives or the earliest
// repaint request falls due (RepaintSignal), then draws one frame of the
// application object.
//
// Screenshot hook: with TOVRA_SCREENSHOT=file.png the back buffer of frame
// TOVRA_SCREENSHOT_FRAMES (default 20) is written as PNG and the window
// closes (the run ends in success); frames are then drawn back to back.
// TOVRA_DRAW_LOG=file turns on the draw record and writes that frame's items
// there as JSON lines.
//
// Thread: the GUI (main) thread only.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/repaint.h"
#include "app/base/start_options.h"
#include "proto/result.h"

namespace tovra::app {

struct WindowOptions {
  std::string app_id{main::kAppId};  // the X11 class and instance name
  std::string title;
  int width = 1280, height = 800;  // inner size in points
  int min_width = 960, min_height = 600;
  main::RendererKind renderer = main::RendererKind::Glow;
};

// What the application object may ask of its window during a frame.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void set_title(const std::string& title) = 0;
  // Leaves the minimised state, then takes the keyboard focus.
  virtual void restore_and_focus() = 0;
  virtual void close() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool focused() const = 0;
  virtual bool minimised() const { return false; }
  // Pixels per point.
  virtual float scale() const = 0;
  virtual RepaintSignal& repaint() = 0;
};

// The application object the toolkit drives: update once per frame, on_exit
// once when the window closes.
class WindowApp {
 public:
  virtual ~WindowApp() = default;
  virtual void update(WindowControl& window) = 0;
  virtual void on_exit() {}
  // Called after the frame is rendered, before it is shown (the back buffer
  // holds it; tests read it here).
  virtual void after_render(WindowControl& window, int width, int height) {}
  // The colour behind every panel: the shell's default.
  virtual ImVec4 clear_color() const { return ImVec4(0.1f, 0.1f, 0.1f, 1.0f); }
};

struct CreateContext {
  WindowControl& window;
  std::shared_ptr<RepaintSignal> repaint;
};

// The window-creation step: runs once the window and its context exist;
// returns the application object, or an error that closes the window.
using CreateStep = std::function<Result<std::unique_ptr<WindowApp>>(CreateContext&)>;

// Opens the window with the options' renderer and runs it until it closes.
// Success when it ran and was closed; an error when the window, the context,
// the renderer or the creation step failed (nothing is left open then).
Result<void> run_window(const WindowOptions& options, const CreateStep& step);

// The built-in window icon: 128 x 128 RGBA (65,536 bytes).
const std::vector<unsigned char>& window_icon_rgba();

}  // namespace tovra::app
