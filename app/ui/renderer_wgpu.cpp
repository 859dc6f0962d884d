// The OpenGL 2.1 renderer ("wgpu"): the fallback for drivers without 3.3.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl2.h>

#include "app/ui/renderer_gl.h"

namespace tovra::app {

// Supplies only the version-specific parts to the shared GL renderer. The entries are matched by
// position, so their order must follow GlBackend's fields.
std::unique_ptr<Renderer> make_wgpu_renderer() {
  return make_gl_renderer(GlBackend{
      [] {
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        // Profiles exist only from OpenGL 3.2 on, so GLFW rejects a 2.1 request naming one. Hints
        // persist between window creations, so stale values must be overwritten.
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
      },
      [] { return ImGui_ImplOpenGL2_Init(); },
      "OpenGL 2.1 did not start",
      ImGui_ImplOpenGL2_NewFrame,
      ImGui_ImplOpenGL2_RenderDrawData,
      ImGui_ImplOpenGL2_CreateFontsTexture,
      ImGui_ImplOpenGL2_DestroyFontsTexture,
      ImGui_ImplOpenGL2_Shutdown,
  });
}

}  // namespace tovra::app
