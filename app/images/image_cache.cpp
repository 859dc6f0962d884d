/*
 * Turns finished decodes into textures, keeps their memory within a budget, and picks which frame
 * of an animation is due. A call to get() first drains the loader's results into entries_, then
 * stamps the key, evicts when over budget, and last looks the key up or queues a decode for it.
 * Replacing and evicting both go through forget(), so bytes_ falls together with the textures
 * released.
 */
#include "app/images/image_cache.h"

#include <algorithm>
#include <cmath>

namespace tovra::images {

std::optional<ShownFrame> current_frame(const ImageEntry& entry, double time) {
  const auto* ready = std::get_if<ImageReady>(&entry);
  if (!ready || ready->image.frames.empty()) return std::nullopt;
  const AnimatedImage& a = ready->image;
  ShownFrame shown{a.frames.front().first, a.width, a.height, std::nullopt};
  // A zero total has to leave here, because fmod() by zero below would give NaN.
  if (a.frames.size() == 1 || a.total.count() == 0) return shown;
  using Seconds = std::chrono::duration<double>;
  // Time wraps at the total, so the animation loops. With delays of 100 and 200 ms, a time of 0.75
  // s leaves 0.15 s; that passes the first frame with 0.05 s over and lands in the second, 0.15 s
  // before the next change.
  double r = std::fmod(std::max(time, 0.0), Seconds(a.total).count());
  for (const auto& [texture, delay] : a.frames) {
    const double d = Seconds(delay).count();
    if (r < d) {
      shown.texture = texture;
      shown.next_change = Seconds(d - r);
      return shown;
    }
    r -= d;
  }
  // Rounding ran past the last frame.
  shown.next_change = Seconds(a.frames.front().second);
  return shown;
}

ImageCache::ImageCache(TextureUploader& uploader, std::function<void(std::chrono::milliseconds)> repaint,
                       DecodeFn decode)
    : uploader_(uploader), repaint_(std::move(repaint)), loader_(std::make_unique<ImageLoader>(std::move(decode))) {}

ImageCache::~ImageCache() {
  // The worker is joined before the textures are released. Results it left behind were not
  // uploaded yet, so they hold no texture.
  loader_.reset();
  for (const auto& [key, entry] : entries_) forget(entry);
}

const ImageEntry* ImageCache::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// Takes every frame at the first one's size, four bytes a pixel: 100x50 with 3 frames counts
// 60000. Loading and failed entries count 0, so only the entry limits bound them.
std::uint64_t ImageCache::share(const ImageEntry& entry) {
  const auto* ready = std::get_if<ImageReady>(&entry);
  if (!ready) return 0;
  const AnimatedImage& a = ready->image;
  const auto w = std::max<std::uint64_t>(std::uint64_t(a.width), 1);
  const auto h = std::max<std::uint64_t>(std::uint64_t(a.height), 1);
  return w * h * 4 * a.frames.size();
}

void ImageCache::forget(const ImageEntry& entry) {
  const std::uint64_t s = share(entry);
  bytes_ = s > bytes_ ? 0 : bytes_ - s;
  if (const auto* ready = std::get_if<ImageReady>(&entry)) {
    for (const auto& frame : ready->image.frames) uploader_.release(frame.first);
  }
}

void ImageCache::drain() {
  while (auto result = loader_->try_receive()) {
    ImageEntry next = ImageFailed{"empty image"};
    if (!result->outcome) {
      next = ImageFailed{result->outcome.message()};
    } else if (!result->outcome->empty()) {
      AnimatedImage a;
      const auto& frames = *result->outcome;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const TextureId id = uploader_.upload(result->key + "#" + std::to_string(i), frames[i].image);
        a.frames.emplace_back(id, frames[i].delay);
        a.total += frames[i].delay;
      }
      a.width = float(frames.front().image.width);
      a.height = float(frames.front().image.height);
      next = ImageReady{std::move(a)};
    }
    auto it = entries_.find(result->key);
    // A key evicted while its decode was pending can be queued again, so a second result may find
    // a Ready entry, whose textures must be released before it is overwritten.
    if (it != entries_.end()) {
      forget(it->second);
      it->second = std::move(next);
    } else {
      it = entries_.emplace(std::move(result->key), std::move(next)).first;
    }
    bytes_ += share(it->second);
    exhausted_frame_.reset();
    if (repaint_) repaint_(std::chrono::milliseconds(0));
  }
}

void ImageCache::evict(std::uint64_t frame) {
  if (bytes_ <= kHighBytes && entries_.size() <= kHighEntries) return;
  // Within one frame the candidates only shrink (keys get stamped now), so a
  // scan that ran out of them need not run again until the frame moves on or
  // a result brings back an entry.
  if (exhausted_frame_ && *exhausted_frame_ == frame) return;
  std::vector<std::pair<std::uint64_t, const std::string*>> candidates;
  for (const auto& [key, entry] : entries_) {
    auto used = last_used_.find(key);
    // An entry without a stamp, such as one whose result came in after its eviction, counts as
    // used in frame 0 and sorts first.
    const std::uint64_t stamp = used == last_used_.end() ? 0 : used->second;
    const std::uint64_t age = frame > stamp ? frame - stamp : 0;
    if (age >= 3) candidates.emplace_back(stamp, &key);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return *a.second < *b.second;  // byte order: std::string compares as unsigned char
  });
  for (const auto& [stamp, key_ptr] : candidates) {
    // Both counts must reach their low marks, which leaves room for new pictures before the next
    // scan.
    if (bytes_ <= kLowBytes && entries_.size() <= kLowEntries) break;
    const std::string key = *key_ptr;  // the map owns the text until the erase
    auto it = entries_.find(key);
    forget(it->second);
    entries_.erase(it);
    last_used_.erase(key);
  }
  if (bytes_ > kLowBytes || entries_.size() > kLowEntries) exhausted_frame_ = frame;
}

const ImageEntry& ImageCache::get(std::uint64_t frame, const std::string& key, const SharedBytes& bytes,
                                  std::uint32_t max_side) {
  static const ImageEntry kLoading = ImageLoading{};
  drain();
  // Stamped before evict() runs, so the key being asked for has age 0 and can't be evicted by its
  // own call.
  last_used_[key] = frame;
  evict(frame);
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  if (!bytes) return kLoading;
  auto& entry = entries_.emplace(key, ImageLoading{}).first->second;
  (void)loader_->send(DecodeJob{key, bytes, max_side});
  // The worker only queues its result and a later get() collects it, so another frame is asked
  // for.
  if (repaint_) repaint_(std::chrono::milliseconds(50));
  return entry;
}

}  // namespace tovra::images
