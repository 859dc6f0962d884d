/*
 * Turns a file id into a texture: the engine is asked for the bytes, the cache for the entry under
 * the picture's key, and shown_texture for the frame due. The lookups differ in key, decoded size
 * and whether time runs. The FrameContext overloads build a PictureSource for the current frame
 * and pass it on.
 */
#include "app/ui/picture_lookups.h"

#include <fmt/format.h>

#include "app/ui/frame_context.h"
#include "proto/crypto/digest.h"

namespace tovra::app {
namespace {

// Every state but Ready gives null, so a file still loading and one that failed look the same to
// the callers.
images::SharedBytes bytes_of(EngineApi& engine, const std::string& server, const std::string& file) {
  state::FileState f = engine.fetch_file(server, file);
  if (f.kind == state::FileState::Kind::Ready) return f.bytes;
  return nullptr;
}

// The cache is asked even when `bytes` is null, and its entry alone decides whether there is a
// texture. A still is pinned to time 0, and its nullptr becomes an empty std::function, which
// shown_texture tests before calling.
std::optional<TextureRef> lookup(const PictureSource& p, const std::string& key, const images::SharedBytes& bytes,
                                 std::uint32_t side, bool animate) {
  const images::ImageEntry& e = p.cache.get(p.frame, key, bytes, side);
  return shown_texture(e, animate ? p.time : 0.0, animate ? p.repaint_after : nullptr);
}

}  // namespace

// Server "ab:c" with file "d" gives "icon:4:ab:c:d", and server "ab" with file "c:d" gives
// "icon:2:ab:c:d"; without the length both would be "icon:ab:c:d".
std::string picture_key(std::string_view kind, std::string_view server, std::string_view file) {
  return fmt::format("{}:{}:{}:{}", kind, server.size(), server, file);
}

std::optional<TextureRef> shown_texture(const images::ImageEntry& entry, double time,
                                        const std::function<void(std::chrono::duration<double>)>& repaint_after) {
  auto shown = images::current_frame(entry, time);
  if (!shown) return std::nullopt;
  // The wait covers just the next change, so an animation keeps moving only as long as it is drawn
  // again each time.
  if (shown->next_change && repaint_after) repaint_after(*shown->next_change);
  return TextureRef{reinterpret_cast<ImTextureID>(shown->texture), ImVec2(shown->width, shown->height)};
}

std::optional<TextureRef> server_icon_texture(const PictureSource& p, const state::ServerState& server) {
  if (!server.info.icon) return std::nullopt;
  const std::string& id = *server.info.icon;
  return lookup(p, picture_key("icon", server.key, id), bytes_of(p.engine, server.key, id), kIconSide, false);
}

std::optional<TextureRef> image_texture(const PictureSource& p, const std::string& server, const std::string& emoji) {
  return lookup(p, picture_key("emoji", server, emoji), bytes_of(p.engine, server, emoji), kEmojiSide, true);
}

std::optional<TextureRef> member_avatar_texture(const PictureSource& p, const state::ServerState& server,
                                                const std::string& user) {
  auto it = server.members.find(user);
  if (it == server.members.end() || !it->second.avatar) return std::nullopt;
  const std::string& id = *it->second.avatar;
  return lookup(p, picture_key("av", server.key, id), bytes_of(p.engine, server.key, id), kAvatarSide, false);
}

std::optional<TextureRef> own_avatar_texture(const PictureSource& p) {
  auto own = p.engine.own_avatar();
  if (!own) return std::nullopt;
  // The engine keeps the picture: the cache shares its bytes, no copy.
  const images::SharedBytes bytes(own, &own->bytes);
  // The digest in the key gives a changed picture an entry of its own, and no server is named
  // because the picture belongs to none.
  return lookup(p, "av:me:" + own->digest, bytes, kAvatarSide, false);
}

PictureSource FrameContext::pictures() const {
  // The callback holds a copy of the pointer, not `this`, so it does not depend on the
  // FrameContext staying alive; the signal itself must. With no signal, repaint requests are
  // dropped.
  RepaintSignal* signal = repaint_signal;
  return PictureSource{engine, image_cache, std::uint64_t(ImGui::GetFrameCount()), ImGui::GetTime(),
                       [signal](std::chrono::duration<double> d) {
                         if (signal)
                           signal->request_after(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
                       }};
}

std::optional<TextureRef> server_icon_texture(const FrameContext& ctx, const state::ServerState& server) {
  return server_icon_texture(ctx.pictures(), server);
}
std::optional<TextureRef> image_texture(const FrameContext& ctx, const std::string& server, const std::string& emoji) {
  return image_texture(ctx.pictures(), server, emoji);
}
std::optional<TextureRef> member_avatar_texture(const FrameContext& ctx, const state::ServerState& server,
                                                const std::string& user) {
  return member_avatar_texture(ctx.pictures(), server, user);
}
std::optional<TextureRef> own_avatar_texture(const FrameContext& ctx) { return own_avatar_texture(ctx.pictures()); }

}  // namespace tovra::app
