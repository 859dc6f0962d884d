#pragma once
// Picture textures on the window's OpenGL context (the 3.3 and 2.1 renderers
// alike): linear filtering, clamp-to-edge, no mipmaps, labelled with the
// cache's "{key}#{frame}" name where the driver supports labels.
//
// Thread: the GUI thread, with the window's context current.
#include "app/images/image_cache.h"

namespace tovra::app {

class GlTextureUploader final : public images::TextureUploader {
 public:
  images::TextureId upload(const std::string& name, const images::RgbaImage& image) override;
  void release(images::TextureId id) override;
};

}  // namespace tovra::app
