#pragma once
// The window's one picture cache: file bytes in, textures out. Decoding runs
// on the loader's "tovra-images" worker; uploads, bookkeeping and eviction
// run on the interface thread inside get(). The cache keeps an estimate of
// the texture memory it holds and evicts the least recently drawn pictures
// when the estimate passes 512 MiB or the entries pass 1500, down to 384 MiB
// and 1125 entries, sparing everything drawn in the last two frames.
//
// Thread: the interface thread only (no lock guards the cache).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/images/image_loader.h"

namespace tovra::images {

// A texture as the renderer knows it (the toolkit's texture id).
using TextureId = std::uintptr_t;

// Where textures come from: the GL renderer in the client, a recorder in
// tests. Textures are uploaded with linear filtering, clamp-to-edge wrapping
// and no mipmaps.
class TextureUploader {
 public:
  virtual ~TextureUploader() = default;
  // `name` is "{key}#{frame index}".
  virtual TextureId upload(const std::string& name, const RgbaImage& image) = 0;
  virtual void release(TextureId id) = 0;
};

struct AnimatedImage {
  std::vector<std::pair<TextureId, std::chrono::milliseconds>> frames;
  std::chrono::milliseconds total{0};  // zero for a still
  float width = 0, height = 0;         // the first frame's size after fitting
};

struct ImageLoading {};
struct ImageReady {
  AnimatedImage image;
};
struct ImageFailed {
  std::string text;
};
using ImageEntry = std::variant<ImageLoading, ImageReady, ImageFailed>;

struct ShownFrame {
  TextureId texture = 0;
  float width = 0, height = 0;
  // Until the next frame change; none for a still.
  std::optional<std::chrono::duration<double>> next_change;
};

// The frame due at `time` (seconds, not negative); nullopt unless Ready.
std::optional<ShownFrame> current_frame(const ImageEntry& entry, double time);

class ImageCache {
 public:
  static constexpr std::uint64_t kHighBytes = 536'870'912;  // 512 MiB
  static constexpr std::uint64_t kLowBytes = 402'653'184;   // 384 MiB
  static constexpr std::size_t kHighEntries = 1500;
  static constexpr std::size_t kLowEntries = 1125;

  // `repaint` asks the window for a frame after the given delay (any thread
  // of the caller's choosing; called here on the interface thread).
  ImageCache(TextureUploader& uploader, std::function<void(std::chrono::milliseconds)> repaint,
             DecodeFn decode = decode_frames);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Once per picture per frame: applies finished decodes, stamps the key
  // with `frame`, evicts when over budget, and returns the key's entry. A
  // key without an entry gets one, and a decode job, only when bytes are
  // given (decoded to fit `max_side`); otherwise the shared Loading value
  // comes back and nothing is queued. The reference lives until the next
  // call.
  const ImageEntry& get(std::uint64_t frame, const std::string& key, const SharedBytes& bytes, std::uint32_t max_side);

  std::size_t size() const { return entries_.size(); }
  std::uint64_t estimated_bytes() const { return bytes_; }
  const ImageEntry* find(const std::string& key) const;

 private:
  void drain();
  void evict(std::uint64_t frame);
  void forget(const ImageEntry& entry);
  static std::uint64_t share(const ImageEntry& entry);

  TextureUploader& uploader_;
  std::function<void(std::chrono::milliseconds)> repaint_;
  std::unordered_map<std::string, ImageEntry> entries_;
  std::unordered_map<std::string, std::uint64_t> last_used_;
  std::uint64_t bytes_ = 0;
  std::optional<std::uint64_t> exhausted_frame_;  // the frame whose eviction ran out of candidates
  // Declared last: its destructor stops the worker before the maps go.
  std::unique_ptr<ImageLoader> loader_;
};

}  // namespace tovra::images
