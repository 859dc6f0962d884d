#include "app/ui/video_textures.h"

#include <fmt/format.h>

#include "app/ui/call_view_state.h"
#include "app/ui/frame_context.h"
#include "app/toolkit/stage_rules.h"

namespace tovra::app {

Texture put_picture(const FrameContext& ctx, const Texture* held, const std::string& name, std::uint32_t width,
                    std::uint32_t height, const std::uint8_t* rgba, std::uint64_t frame) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (held && held->width == w && held->height == h) {
    ctx.video_uploader.replace(held->id, width, height, rgba);
    return Texture{held->id, w, h, frame};
  }
  // A new size needs a texture of that size; the name stays.
  if (held) ctx.free_texture(*held);
  return Texture{ctx.video_uploader.create(name, width, height, rgba), w, h, frame};
}

std::optional<Texture> upload_video_texture(const FrameContext& ctx, CallViewState& call_view, std::uint32_t session,
                                            TrackKind kind) {
  const std::shared_ptr<const call::RemoteFrame> frame =
      ctx.engine.remote_video_frame(session, kind);
  if (!frame) return std::nullopt;
  auto& textures = call_view.video_textures;
  const TrackKey key{session, kind};
  const auto it = textures.find(key);
  const bool whole = stage::frame_size_ok(frame->width, frame->height, frame->pixels.size());
  if (it == textures.end() && !whole) return std::nullopt;
  if (it != textures.end() && (it->second.frame == frame->serial || !whole)) return it->second;
  const Texture t = put_picture(ctx, it == textures.end() ? nullptr : &it->second,
                                fmt::format("video-{}-{}", session, static_cast<int>(kind)), frame->width, frame->height,
                                frame->pixels.data(), frame->serial);
  stage::VideoRate& rate = call_view.stage.video_rates.try_emplace(key, stage::VideoRate{0, ctx.now(), 0}).first->second;
  // The first picture starts the count; later new ones are counted.
  if (it != textures.end()) stage::count_frame(rate, ctx.now());
  textures[key] = t;
  return t;
}

}  // namespace tovra::app
