#pragma once
// Moving pictures for the App's headless tests: an uploader that records
// what it was asked (ids from 1 up, no GPU), and synthetic RGBA frames.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/video_textures.h"
#include "engine/call/frame_registry.h"

namespace tovra::test {

class RecordingUploader final : public app::VideoUploader {
 public:
  struct Upload {
    std::string name;  // "replace" for a replacement
    images::TextureId id;
    std::uint32_t width, height;
    std::uint8_t first_byte;
  };
  images::TextureId create(const std::string& name, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) override {
    uploads.push_back({name, ++next, w, h, rgba[0]});
    return next;
  }
  void replace(images::TextureId id, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) override {
    uploads.push_back({"replace", id, w, h, rgba[0]});
  }
  std::vector<Upload> uploads;
  images::TextureId next = 0;
};

// A w × h picture whose every byte is `fill`, with frame id `serial`.
inline std::shared_ptr<const call::RemoteFrame> rgba_frame(std::uint32_t w, std::uint32_t h, std::uint64_t serial,
                                                           std::uint8_t fill = 7) {
  auto f = std::make_shared<call::RemoteFrame>();
  f->pixels.assign(std::size_t{w} * h * 4, fill);
  f->serial = serial;
  f->width = w;
  f->height = h;
  return f;
}

}  // namespace tovra::test
