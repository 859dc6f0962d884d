#pragma once
// A renderer draws the toolkit's frames into the window's GL context. Two
// backends, chosen at start: "glow" (OpenGL 3.3 core) and "wgpu" (OpenGL
// 2.1, for drivers without 3.3). Each sets its own context hints before the
// window exists and owns the toolkit's renderer backend between init and
// shutdown. Thread: the GUI thread only.
#include <memory>
#include <string>

#include "app/base/start_options.h"
#include "proto/result.h"

struct GLFWwindow;
struct ImDrawData;

namespace tovra::app {

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Context hints for glfwCreateWindow.
  virtual void window_hints() = 0;
  // After the window and its context exist (context current).
  virtual Result<void> init(GLFWwindow* window) = 0;
  virtual void new_frame() = 0;
  virtual void render(ImDrawData* data) = 0;
  // Uploads the font atlas again after it was rebuilt.
  virtual void reload_fonts() = 0;
  virtual void shutdown() = 0;
};

std::unique_ptr<Renderer> make_glow_renderer();
std::unique_ptr<Renderer> make_wgpu_renderer();
std::unique_ptr<Renderer> make_renderer(main::RendererKind kind);

}  // namespace tovra::app
