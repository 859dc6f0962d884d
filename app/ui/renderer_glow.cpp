// The OpenGL 3.3 core renderer ("glow").
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include "app/ui/renderer_gl.h"

namespace tovra::app {

// The lambdas capture nothing, so they convert to the plain function pointers GlBackend holds. The
// shader version must suit the context the hints ask for: GLSL 330 belongs to OpenGL 3.3.
std::unique_ptr<Renderer> make_glow_renderer() {
  return make_gl_renderer(GlBackend{
      [] {
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        // macOS grants core contexts of 3.2 and later only when they are forward-compatible.
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
      },
      [] { return ImGui_ImplOpenGL3_Init("#version 330 core"); },
      "OpenGL 3.3 did not start",
      ImGui_ImplOpenGL3_NewFrame,
      ImGui_ImplOpenGL3_RenderDrawData,
      ImGui_ImplOpenGL3_CreateFontsTexture,
      ImGui_ImplOpenGL3_DestroyFontsTexture,
      ImGui_ImplOpenGL3_Shutdown,
  });
}

}  // namespace tovra::app
