#pragma once
// The two renderers differ only in their context hints and the toolkit
// backend they drive; this is the part they share.
#include <memory>

#include "app/ui/renderer.h"

namespace tovra::app {

struct GlBackend {
  void (*hints)();
  bool (*init)();
  const char* failure;  // the error when init fails
  void (*new_frame)();
  void (*render)(ImDrawData*);
  bool (*create_fonts)();
  void (*destroy_fonts)();
  void (*shutdown)();
};

std::unique_ptr<Renderer> make_gl_renderer(const GlBackend& backend);

}  // namespace tovra::app
