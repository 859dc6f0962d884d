#pragma once
// What the window shows of the call: the stage, the watched stream, the
// stream over the whole window, the received tracks' textures and the share
// picker's preview. The App owns the one CallViewState; the stage and call
// views are handed it.
//
// Thread: the GUI thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/images/image_cache.h"
#include "app/toolkit/stage_rules.h"
#include "proto/enums.h"

namespace tovra::app {

// A texture the renderer holds (a remote video track's picture).
struct Texture {
  images::TextureId id = 0;
  int width = 0, height = 0;
  std::uint64_t frame = 0;  // the id of the picture it holds (moving pictures)
};
using TrackKey = std::pair<std::uint32_t, TrackKind>;  // (session, track kind)

struct CallViewState {
  bool stage_open = false;
  std::optional<TrackKey> watched_stream;
  // The stream shown over the whole window, and whether the window is.
  std::optional<TrackKey> full_screen;
  bool window_full_screen = false;
  std::map<TrackKey, Texture> video_textures;
  // The call stage's memory: focus, grid view, spotlight, waiting click,
  // picture rates.
  stage::StageState stage;
  // The share picker's previewed source and its picture.
  std::optional<std::string> preview_source;
  std::optional<Texture> preview_texture;
};

}  // namespace tovra::app
