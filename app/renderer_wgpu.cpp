// The OpenGL 2.1 renderer ("wgpu"): the fallback for drivers without 3.3.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>

#include "app/renderer.h"

namespace tovra::app {
namespace {

class WgpuRenderer final : public Renderer {
 public:
  void window_hints() override {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    // Profiles exist from OpenGL 3.2 on, and GLFW refuses a specific one for 2.1. Hints last until
    // changed, so a core profile asked for by an earlier attempt has to be overwritten here.
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    // Forward compatibility is defined from OpenGL 3.0 on, so it must be off for 2.1.
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
  }
  Result<void> init(GLFWwindow* window) override {
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return make_error("the window backend did not start");
    glfw_ = true;
    if (!ImGui_ImplOpenGL2_Init()) return make_error("OpenGL 2.1 did not start");
    // Set only after the OpenGL half has started; shutdown reads both flags to undo just what init
    // completed.
    gl_ = true;
    return {};
  }
  void new_frame() override {
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();
  }
  void render(ImDrawData* data) override { ImGui_ImplOpenGL2_RenderDrawData(data); }
  void reload_fonts() override {
    // The old texture goes first, then a new one is built from the current font atlas.
    ImGui_ImplOpenGL2_DestroyFontsTexture();
    ImGui_ImplOpenGL2_CreateFontsTexture();
  }
  void shutdown() override {
    if (gl_) ImGui_ImplOpenGL2_Shutdown();
    if (glfw_) ImGui_ImplGlfw_Shutdown();
    gl_ = glfw_ = false;
  }

 private:
  bool glfw_ = false, gl_ = false;
};

}  // namespace

std::unique_ptr<Renderer> make_wgpu_renderer() { return std::make_unique<WgpuRenderer>(); }

}  // namespace tovra::app
