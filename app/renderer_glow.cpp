// The OpenGL 3.3 core renderer ("glow").
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/renderer.h"

namespace tovra::app {
namespace {

class GlowRenderer final : public Renderer {
 public:
  void window_hints() override {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    // GLFW hints apply to the next window created, so these must be set before it. macOS gives a
    // 3.3 core context only with the forward-compatible flag.
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  }
  Result<void> init(GLFWwindow* window) override {
    // The true lets ImGui install its GLFW input callbacks; it chains to callbacks set earlier.
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return make_error("the window backend did not start");
    glfw_ = true;
    // GLSL 3.30 is the shader version that belongs to OpenGL 3.3. If this fails, glfw_ is already
    // set, so shutdown still undoes the first half.
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return make_error("OpenGL 3.3 did not start");
    gl_ = true;
    return {};
  }
  void new_frame() override {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
  }
  void render(ImDrawData* data) override { ImGui_ImplOpenGL3_RenderDrawData(data); }
  void reload_fonts() override {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  void shutdown() override {
    // Undone in the reverse order of init. The flags skip a half that never started and make a
    // second call do nothing.
    if (gl_) ImGui_ImplOpenGL3_Shutdown();
    if (glfw_) ImGui_ImplGlfw_Shutdown();
    gl_ = glfw_ = false;
  }

 private:
  bool glfw_ = false, gl_ = false;
};

}  // namespace

std::unique_ptr<Renderer> make_glow_renderer() { return std::make_unique<GlowRenderer>(); }

std::unique_ptr<Renderer> make_renderer(main::RendererKind kind) {
  // Any kind other than Glow gets the OpenGL 2.1 renderer.
  return kind == main::RendererKind::Glow ? make_glow_renderer() : make_wgpu_renderer();
}

}  // namespace tovra::app
