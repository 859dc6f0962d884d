/*
 * Turns a track's current remote frame into a texture, keeping one per session and kind in the
 * app's map. The frame's serial tells whether the pixels were uploaded before, so repeated calls
 * with the same frame cost no upload. A new frame overwrites the texture in place when its size
 * matches, otherwise the texture is made anew.
 */
#include "app/video_textures.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/stage_rules.h"

namespace tovra::app {

std::optional<Texture> upload_video_texture(App& app, std::uint32_t session, std::uint8_t kind) {
  const std::shared_ptr<const call::RemoteFrame> frame = app.engine().remote_video_frame(session, kind);
  if (!frame) return std::nullopt;
  auto& textures = app.video_textures();
  const TrackKey key{session, kind};
  const auto it = textures.find(key);
  // Checked before any upload, since the uploader gets a bare pixel pointer with only the width
  // and height.
  const bool whole = stage::frame_size_ok(frame->width, frame->height, frame->pixels.size());
  if (it != textures.end()) {
    Texture& t = it->second;
    // A frame that fails the size check leaves the last good picture showing.
    if (t.frame == frame->serial || !whole) return t;
    const int w = static_cast<int>(frame->width), h = static_cast<int>(frame->height);
    if (w == t.width && h == t.height) {
      app.video_uploader().replace(t.id, frame->width, frame->height, frame->pixels.data());
      t.frame = frame->serial;
    } else {
      // A new size needs a texture of that size; the name stays the track's.
      app.free_texture(t);
      t = Texture{app.video_uploader().create(fmt::format("video-{}-{}", session, kind), frame->width,
                                              frame->height, frame->pixels.data()),
                  w, h, frame->serial};
    }
    stage::VideoRate& rate = app.stage().video_rates.try_emplace(key, stage::VideoRate{0, app.now(), 0}).first->second;
    stage::count_frame(rate, app.now());
    return t;
  }
  if (!whole) return std::nullopt;
  const Texture t{app.video_uploader().create(fmt::format("video-{}-{}", session, kind), frame->width, frame->height,
                                              frame->pixels.data()),
                  static_cast<int>(frame->width), static_cast<int>(frame->height), frame->serial};
  textures[key] = t;
  // The first frame only starts the rate entry; count_frame runs from the second one on.
  app.stage().video_rates.try_emplace(key, stage::VideoRate{0, app.now(), 0});
  return t;
}

}  // namespace tovra::app
