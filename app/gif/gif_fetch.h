#pragma once
// A GIF fetcher: downloads the GIF links a display place shows, at most six
// at a time, each on a detached "tovra-gif" thread, and keeps what came back
// by link. A failed link stays failed for the fetcher's life; downloaded
// bytes are evicted, least recently asked first, once they pass 128 MiB, and
// are fetched again when asked for later.
//
// Thread: `fetch_gif` runs on the interface thread; the map is shared with
// the download threads behind its mutex, held only for a lookup or a store.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "app/gif/gif_links.h"
#include "app/images/picked_image.h"
#include "app/base/repaint.h"

namespace tovra::giphy {

inline constexpr std::size_t kMaxGifBytes = 12 * 1024 * 1024;
inline constexpr std::size_t kMaxReadyBytes = 128 * 1024 * 1024;
inline constexpr int kMaxDownloads = 6;

// Shared with the picture cache, which decodes them.
using GifBytes = images::SharedBytes;

struct FetchLoading {};
struct FetchReady {
  GifBytes bytes;
};
struct FetchUnavailable {};
using FetchState = std::variant<FetchLoading, FetchReady, FetchUnavailable>;

struct GifFetcherShared {
  GifFetcherShared(ServiceSettings s, std::size_t max_ready) : settings(std::move(s)), max_ready_bytes(max_ready) {}

  struct Entry {
    FetchState state;
    std::uint64_t last_asked = 0;
  };
  const ServiceSettings settings;
  const std::size_t max_ready_bytes;
  std::mutex mu;  // guards entries, ready_bytes and clock
  std::unordered_map<std::string, Entry> entries;
  std::size_t ready_bytes = 0;
  std::uint64_t clock = 0;  // counts asks, for the eviction order
  std::atomic<int> running{0};
};

class GifFetcher {
 public:
  explicit GifFetcher(ServiceSettings settings = {}, std::size_t max_ready_bytes = kMaxReadyBytes)
      : shared_(std::make_shared<GifFetcherShared>(std::move(settings), max_ready_bytes)) {}
  const std::shared_ptr<GifFetcherShared>& shared() const { return shared_; }
  const ServiceSettings& settings() const { return shared_->settings; }

 private:
  std::shared_ptr<GifFetcherShared> shared_;
};

// Loading, ready with the bytes, or unavailable (no GIF link, or failed).
FetchState fetch_gif(GifFetcher& fetcher, std::string_view link, const app::RepaintCallback& repaint);

// One GIF download: https to the link's own host, no redirects, 20 s, at
// most 12 MiB. None on any failure.
std::optional<std::string> http_get(const GifLink& link, const ServiceSettings& settings);

}  // namespace tovra::giphy

namespace tovra::chat {

// The body of a "tovra-gif" thread.
void gif_fetch_worker(std::string link, std::shared_ptr<giphy::GifFetcherShared> shared, app::RepaintCallback repaint);

}  // namespace tovra::chat
