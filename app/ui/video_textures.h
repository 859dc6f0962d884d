#pragma once
// Textures of moving pictures: the received video tracks of a call
// ("video-{session}-{kind}") and the share picker's preview. A texture is
// made once per track and its pixels replaced only when a picture with a new
// frame id arrives; a picture whose data is not whole is skipped (the last
// one stays), and a change of size makes a new texture.
//
// Thread: the GUI thread, with the window's context current.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/images/image_cache.h"
#include "proto/enums.h"

namespace tovra::app {

struct CallViewState;
struct FrameContext;
struct Texture;

// Where moving pictures go: the window's GL context, or a test's record.
// Textures are released through the App's texture freeing.
class VideoUploader {
 public:
  virtual ~VideoUploader() = default;
  // A new texture (linear filtering, clamped edges, no mipmaps) holding
  // `rgba` (width × height × 4 bytes); 0 when none could be made.
  virtual images::TextureId create(const std::string& name, std::uint32_t width, std::uint32_t height,
                                   const std::uint8_t* rgba) = 0;
  // Replaces the pixels of a texture of the same size.
  virtual void replace(images::TextureId id, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) = 0;
};
std::unique_ptr<VideoUploader> gl_video_uploader();

// `held` (none: no texture yet) with a whole picture put in it: its pixels
// replaced at the same size, else a new texture named `name` (the old one
// freed).
Texture put_picture(const FrameContext& ctx, const Texture* held, const std::string& name, std::uint32_t width,
                    std::uint32_t height, const std::uint8_t* rgba, std::uint64_t frame);

// The texture of a received video track with its newest picture uploaded;
// none when the track has no picture (or none was ever whole). Counts the
// track's picture rate from new frame ids only.
std::optional<Texture> upload_video_texture(const FrameContext& ctx, CallViewState& call_view, std::uint32_t session,
                                            TrackKind kind);

}  // namespace tovra::app
