#pragma once
// Pictures from the engine's file store as textures: server icons, member
// avatars, the own picture and custom emoji. Each asks the engine for the
// bytes (never waiting), hands them to the picture cache under a key of its
// own and returns the frame to draw, or nothing while the file loads, when
// it failed or when it cannot be decoded; the caller draws its fallback.
// Nothing is reported and nothing retried here.
//
// Thread: the GUI thread, once per picture per frame.
#include <imgui.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/images/image_cache.h"
#include "engine/engine_api.h"

namespace tovra::app {

struct FrameContext;

struct TextureRef {
  ImTextureID id = nullptr;
  ImVec2 size;
};

// What a lookup needs of the frame: the engine, the cache, the frame number
// (stamps), the toolkit's clock (animation) and a way to ask for a repaint.
struct PictureSource {
  EngineApi& engine;
  images::ImageCache& cache;
  std::uint64_t frame = 0;
  double time = 0;
  std::function<void(std::chrono::duration<double>)> repaint_after;
};

// Largest decoded side of each kind, in pixels.
inline constexpr std::uint32_t kIconSide = 256;
inline constexpr std::uint32_t kEmojiSide = 128;
inline constexpr std::uint32_t kAvatarSide = 256;

// The picture cache's key of a server's file: "{kind}:{length of the server
// key}:{server key}:{file id}". File ids are the server's own choice, so a
// key without the server would let one server's file stand in for
// another's picture; the length keeps any two (server, id) pairs apart.
std::string picture_key(std::string_view kind, std::string_view server, std::string_view file);

// picture_key("icon", ...), first frame.
std::optional<TextureRef> server_icon_texture(const PictureSource& p, const state::ServerState& server);
// picture_key("emoji", ...), the frame due now; an animation asks for the next repaint.
std::optional<TextureRef> image_texture(const PictureSource& p, const std::string& server, const std::string& emoji);
// picture_key("av", ...), first frame; unknown members and members without a picture give nothing.
std::optional<TextureRef> member_avatar_texture(const PictureSource& p, const state::ServerState& server,
                                                const std::string& user);
// "av:me:{SHA-256 hex of the bytes}", first frame.
std::optional<TextureRef> own_avatar_texture(const PictureSource& p);

// The same with this frame's pictures (FrameContext::pictures).
std::optional<TextureRef> server_icon_texture(const FrameContext& ctx, const state::ServerState& server);
std::optional<TextureRef> image_texture(const FrameContext& ctx, const std::string& server, const std::string& emoji);
std::optional<TextureRef> member_avatar_texture(const FrameContext& ctx, const state::ServerState& server,
                                                const std::string& user);
std::optional<TextureRef> own_avatar_texture(const FrameContext& ctx);

// The frame of `entry` due at `time` as a toolkit texture, asking for a
// repaint when an animation moves on (shared with the image viewer).
std::optional<TextureRef> shown_texture(const images::ImageEntry& entry, double time,
                                        const std::function<void(std::chrono::duration<double>)>& repaint_after);

}  // namespace tovra::app
