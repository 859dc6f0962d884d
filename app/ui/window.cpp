#include "app/ui/window.h"

#include "app/ui/dropped_files.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/toolkit/char_input.h"
#include "app/toolkit/draw.h"
#include "app/text/emoji_text.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/key_events.h"
#include "app/base/log.h"
#include "app/ui/renderer.h"
#include "app/ui/screenshot.h"

extern "C" {
extern const unsigned char tovra_window_icon[];
extern const unsigned long long tovra_window_icon_size;
}

namespace tovra::app {
namespace {

using Clock = std::chrono::steady_clock;

// GLFW reports errors through a callback; the last text explains a failure.
std::string g_glfw_error;
// Set by input callbacks: the next loop turn draws a frame.
std::atomic<bool> g_input_seen{false};

void on_glfw_error(int, const char* text) { g_glfw_error = text ? text : "unknown error"; }

std::string glfw_error(std::string_view what) {
  std::string e = g_glfw_error.empty() ? std::string(what) : fmt::format("{}: {}", what, g_glfw_error);
  g_glfw_error.clear();
  return e;
}

void mark_input() {
  g_input_seen = true;
}
void on_cursor(GLFWwindow*, double, double) { mark_input(); }
void on_refresh(GLFWwindow*) { mark_input(); }
void on_size(GLFWwindow*, int, int) { mark_input(); }
void on_button(GLFWwindow*, int, int, int) { mark_input(); }
void on_scroll(GLFWwindow*, double, double) { mark_input(); }
// The toolkit's table is indexed by the windowing library's key codes.
Modifier modifier_of(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: return Modifier::Shift;
    case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: return Modifier::Ctrl;
    case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: return Modifier::Alt;
    case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER: return Modifier::Super;
    default: return Modifier::None;
  }
}
bool command_key(int key) {
  switch (key) {
    case GLFW_KEY_ENTER: case GLFW_KEY_KP_ENTER: case GLFW_KEY_TAB: case GLFW_KEY_BACKSPACE: case GLFW_KEY_DELETE:
    case GLFW_KEY_ESCAPE: case GLFW_KEY_INSERT: case GLFW_KEY_LEFT: case GLFW_KEY_RIGHT: case GLFW_KEY_UP:
    case GLFW_KEY_DOWN: case GLFW_KEY_PAGE_UP: case GLFW_KEY_PAGE_DOWN: case GLFW_KEY_HOME: case GLFW_KEY_END:
      return true;
    default: return false;
  }
}
// Keys and characters go through the ordered queue; the toolkit's backend,
// which sees them after us, writes the final state, which the queue
// replaces at the start of each frame.
void on_key(GLFWwindow*, int key, int, int action, int) {
  if (action != GLFW_REPEAT) key_events().key(key, action == GLFW_PRESS, modifier_of(key), command_key(key));
  mark_input();
}
void on_char(GLFWwindow*, unsigned c) {
  key_events().character(static_cast<char32_t>(c));
  mark_input();
}
// Keys held when the window lost the focus are never released here.
void on_focus(GLFWwindow*, int focused) {
  if (!focused) key_events().release_all();
  mark_input();
}
void on_enter(GLFWwindow*, int) { mark_input(); }

struct ScreenshotHook {
  std::string path;
  std::string draw_log;
  int frames = 20;
};

std::optional<ScreenshotHook> screenshot_from_env() {
  const char* path = std::getenv("TOVRA_SCREENSHOT");
  const char* draw_log = std::getenv("TOVRA_DRAW_LOG");
  if ((!path || !*path) && (!draw_log || !*draw_log)) return std::nullopt;
  ScreenshotHook h;
  if (path) h.path = path;
  if (draw_log) h.draw_log = draw_log;
  if (const char* f = std::getenv("TOVRA_SCREENSHOT_FRAMES")) h.frames = std::max(1, std::atoi(f));
  return h;
}

class Control final : public WindowControl {
 public:
  Control(GLFWwindow* w, std::shared_ptr<RepaintSignal> r, float scale) : w_(w), repaint_(std::move(r)), scale_(scale) {}
  void set_title(const std::string& title) override { glfwSetWindowTitle(w_, title.c_str()); }
  void restore_and_focus() override {
    glfwRestoreWindow(w_);
    glfwFocusWindow(w_);
  }
  void close() override { glfwSetWindowShouldClose(w_, GLFW_TRUE); }
  void set_fullscreen(bool on) override {
    GLFWmonitor* current = glfwGetWindowMonitor(w_);
    if (on && !current) {
      glfwGetWindowPos(w_, &saved_x_, &saved_y_);
      glfwGetWindowSize(w_, &saved_w_, &saved_h_);
      if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
        const GLFWvidmode* mode = glfwGetVideoMode(m);
        glfwSetWindowMonitor(w_, m, 0, 0, mode->width, mode->height, mode->refreshRate);
      }
    } else if (!on && current) {
      glfwSetWindowMonitor(w_, nullptr, saved_x_, saved_y_, saved_w_, saved_h_, 0);
    }
  }
  bool focused() const override { return glfwGetWindowAttrib(w_, GLFW_FOCUSED) != 0; }
  bool minimised() const override { return glfwGetWindowAttrib(w_, GLFW_ICONIFIED) != 0; }
  float scale() const override { return scale_; }
  RepaintSignal& repaint() override { return *repaint_; }

 private:
  GLFWwindow* w_;
  std::shared_ptr<RepaintSignal> repaint_;
  float scale_;
  int saved_x_ = 0, saved_y_ = 0, saved_w_ = 1280, saved_h_ = 800;
};

// Everything one run opened, closed in reverse order on every path.
struct Session {
  GLFWwindow* window = nullptr;
  std::unique_ptr<Renderer> renderer;
  ImGuiContext* imgui = nullptr;
  std::shared_ptr<RepaintSignal> repaint;
  ~Session() {
    if (repaint) repaint->detach();  // late requests from workers do nothing
    emoji::release_atlas_texture();  // while the context that owns it is current
    if (renderer) renderer->shutdown();
    if (imgui) ImGui::DestroyContext(imgui);
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

}  // namespace

CharInput& char_input() {
  static CharInput input;
  return input;
}

const std::vector<unsigned char>& window_icon_rgba() {
  // The logo, rasterised when the client was built.
  static const std::vector<unsigned char> icon(tovra_window_icon, tovra_window_icon + tovra_window_icon_size);
  return icon;
}

Result<void> run_window(const WindowOptions& options, const CreateStep& step) {
  glfwSetErrorCallback(on_glfw_error);
  g_glfw_error.clear();
  if (!glfwInit()) {
    std::string e = glfw_error("no display could be opened");
    glfwTerminate();
    return make_error(e);
  }
  Session s;
  s.renderer = make_renderer(options.renderer);
  glfwDefaultWindowHints();
  s.renderer->window_hints();
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  s.window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!s.window) return make_error(glfw_error("creating the window"));
  float scale_x = 1, scale_y = 1;
  glfwGetWindowContentScale(s.window, &scale_x, &scale_y);
  const float scale = std::max(0.5f, scale_x);
  glfwSetWindowSizeLimits(s.window, static_cast<int>(options.min_width * scale),
                          static_cast<int>(options.min_height * scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
  GLFWimage icon{128, 128, const_cast<unsigned char*>(window_icon_rgba().data())};
  glfwSetWindowIcon(s.window, 1, &icon);
  glfwMakeContextCurrent(s.window);
  glfwSwapInterval(0);  // frames are paced by repaint requests, not the display

  // Ours first: the toolkit's backend chains to them.
  glfwSetCursorPosCallback(s.window, on_cursor);
  glfwSetWindowRefreshCallback(s.window, on_refresh);
  glfwSetFramebufferSizeCallback(s.window, on_size);
  glfwSetMouseButtonCallback(s.window, on_button);
  glfwSetScrollCallback(s.window, on_scroll);
  glfwSetKeyCallback(s.window, on_key);
  glfwSetCharCallback(s.window, on_char);
  glfwSetWindowFocusCallback(s.window, on_focus);
  glfwSetCursorEnterCallback(s.window, on_enter);
  glfwSetDropCallback(s.window, drop_callback);

  IMGUI_CHECKVERSION();
  s.imgui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the working folder
  ImGui::GetIO().LogFilename = nullptr;
  if (auto r = s.renderer->init(s.window); !r) return r;

  s.repaint = std::make_shared<RepaintSignal>();
  Control control(s.window, s.repaint, scale);
  CreateContext ctx{control, s.repaint};
  auto created = step(ctx);
  if (!created) return created.error();
  std::unique_ptr<WindowApp> app = std::move(created).value();
  s.repaint->attach([] { glfwPostEmptyEvent(); });

  const std::optional<ScreenshotHook> shot = screenshot_from_env();
  if (shot && !shot->draw_log.empty()) DrawRecord::set_enabled(true);
  int frame = 0;
  int extra_frames = 1;  // the toolkit settles layout over a frame or two
  s.repaint->request_now();
  while (!glfwWindowShouldClose(s.window)) {
    const auto due = s.repaint->deadline();
    const auto now = Clock::now();
    if (!g_input_seen && !shot && extra_frames == 0 && now < due) {
      const double wait = due == Clock::time_point::max() ? 10.0 : std::chrono::duration<double>(due - now).count();
      glfwWaitEventsTimeout(std::clamp(wait, 0.001, 10.0));
    } else {
      glfwPollEvents();
    }
    if (glfwWindowShouldClose(s.window)) break;
    const bool input = g_input_seen.exchange(false);
    if (!input && !shot && extra_frames == 0 && Clock::now() < s.repaint->deadline()) continue;
    if (input) extra_frames = 1;
    else if (extra_frames > 0) --extra_frames;
    s.repaint->clear();

    if (fonts().rebuild_if_due()) s.renderer->reload_fonts();
    s.renderer->new_frame();
    // What the frame can read in order; the rest makes the next frame come at once.
    if (key_events().apply(ImGui::GetIO(), char_input())) g_input_seen = true;
    ImGui::NewFrame();
    char_input().new_frame();
    DrawRecord::begin_frame();
    app->update(control);
    ImGui::Render();
    DrawRecord::end_frame();
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(s.window, &fb_w, &fb_h);
    glViewport(0, 0, fb_w, fb_h);
    const ImVec4 clear = app->clear_color();
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    s.renderer->render(ImGui::GetDrawData());
    app->after_render(control, fb_w, fb_h);
    ++frame;
    if (shot && frame >= shot->frames) {
      if (!shot->path.empty()) {
        if (auto w = write_png(shot->path, read_back_buffer(fb_w, fb_h)); !w)
          logger("tovra::app")->warn("screenshot failed: {}", w.message());
      }
      if (!shot->draw_log.empty()) {
        std::ofstream out(shot->draw_log, std::ios::binary | std::ios::trunc);
        out << DrawRecord::last_frame_json();
      }
      glfwSetWindowShouldClose(s.window, GLFW_TRUE);
    }
    glfwSwapBuffers(s.window);
  }
  app->on_exit();
  app.reset();
  return {};
}

}  // namespace tovra::app
