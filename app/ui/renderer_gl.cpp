/*
 * Wraps a GlBackend's function pointers as a Renderer and adds the GLFW input backend that both
 * renderers share. Two flags record how far init came, so shutdown can follow a failed init.
 */
#include "app/ui/renderer_gl.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>

namespace tovra::app {
namespace {

class GlRenderer final : public Renderer {
 public:
  explicit GlRenderer(const GlBackend& b) : b_(b) {}
  void window_hints() override { b_.hints(); }
  Result<void> init(GLFWwindow* window) override {
    // `true` lets the toolkit install its GLFW callbacks on the window.
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return make_error("the window backend did not start");
    glfw_ = true;
    if (!b_.init()) return make_error(b_.failure);
    gl_ = true;
    return {};
  }
  void new_frame() override {
    b_.new_frame();
    ImGui_ImplGlfw_NewFrame();
  }
  void render(ImDrawData* data) override { b_.render(data); }
  void reload_fonts() override {
    // The old texture goes first, or creating the new one would leak it.
    b_.destroy_fonts();
    b_.create_fonts();
  }
  // Undoes init in reverse; clearing the flags makes a second call harmless.
  void shutdown() override {
    if (gl_) b_.shutdown();
    if (glfw_) ImGui_ImplGlfw_Shutdown();
    gl_ = glfw_ = false;
  }

 private:
  GlBackend b_;
  bool glfw_ = false, gl_ = false;
};

}  // namespace

std::unique_ptr<Renderer> make_gl_renderer(const GlBackend& backend) { return std::make_unique<GlRenderer>(backend); }

std::unique_ptr<Renderer> make_renderer(main::RendererKind kind) {
  return kind == main::RendererKind::Glow ? make_glow_renderer() : make_wgpu_renderer();
}

}  // namespace tovra::app
