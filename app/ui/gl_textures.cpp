/*
 * Creates, fills and deletes the OpenGL textures behind pictures and video frames. Both uploaders
 * create through make_texture and so share its filtering and wrapping, while video frames can also
 * be written into an existing texture. Creating and replacing put the previous 2D binding back, so
 * the renderer's own binding survives an upload.
 */
#include "app/ui/gl_textures.h"

#include "app/ui/video_textures.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

namespace tovra::app {
namespace {

constexpr GLenum kClampToEdge = 0x812F;
constexpr GLenum kTextureLabel = 0x1702;  // GL_TEXTURE as an object-label namespace
using ObjectLabelFn = void (*)(GLenum, GLuint, GLsizei, const char*);

// A texture holding `rgba` (width × height × 4 bytes, or none when null).
images::TextureId make_texture(const std::string& name, std::uint32_t width, std::uint32_t height,
                               const std::uint8_t* rgba) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // Zero is OpenGL's "no texture" name; it is returned as it is, and replace and release both
  // ignore it.
  if (tex == 0) return 0;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, tex);
  // OpenGL's default minifying filter expects mipmaps, and without them the texture would be
  // incomplete and not sample properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClampToEdge);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClampToEdge);
  // RGBA rows are a multiple of four bytes (3 pixels make 12), so this alignment matches tightly
  // packed rows whatever was set before.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (rgba && width > 0 && height > 0) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }
  // Looked up once, on the first call, which therefore needs the context current; later calls
  // reuse the pointer, or its absence.
  static const auto label = glfwExtensionSupported("GL_KHR_debug")
                                ? reinterpret_cast<ObjectLabelFn>(glfwGetProcAddress("glObjectLabel"))
                                : nullptr;
  if (label) label(kTextureLabel, tex, GLsizei(name.size()), name.c_str());
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  return images::TextureId(tex);
}

class GlVideoUploader final : public VideoUploader {
 public:
  images::TextureId create(const std::string& name, std::uint32_t width, std::uint32_t height,
                           const std::uint8_t* rgba) override {
    return make_texture(name, width, height, rgba);
  }
  // Writes into storage the texture already has and cannot enlarge it, so the texture must have
  // been created with pixels and at least this size.
  void replace(images::TextureId id, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) override {
    if (id == 0 || width == 0 || height == 0) return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, GLuint(id));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  }
};

}  // namespace

images::TextureId GlTextureUploader::upload(const std::string& name, const images::RgbaImage& image) {
  // A buffer shorter than the image's size is not handed over, since OpenGL would read past its
  // end; the texture is then made without contents.
  const bool whole = image.pixels.size() >= image.byte_size();
  return make_texture(name, image.width, image.height, whole ? image.pixels.data() : nullptr);
}

std::unique_ptr<VideoUploader> gl_video_uploader() { return std::make_unique<GlVideoUploader>(); }

void GlTextureUploader::release(images::TextureId id) {
  const GLuint tex = GLuint(id);
  if (tex != 0) glDeleteTextures(1, &tex);
}

}  // namespace tovra::app
