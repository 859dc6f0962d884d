/*
 * Serves GIF links from a map shared with detached download threads. An ask returns the stored
 * state or claims an entry and starts a worker; the worker downloads, stores the outcome, trims
 * the stored bytes, frees its slot and asks for a repaint, so a later ask finds the result.
 */
#include "app/gif/gif_fetch.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "app/net/http_get.h"

namespace tovra::giphy {
namespace {

// Drops ready bytes, least recently asked first, until they fit again;
// `keep` (the link just stored) goes last.
void evict(GifFetcherShared& s, const std::string& keep) {
  // The caller must hold s.mu. Loading and failed entries are skipped since they hold no bytes,
  // and `keep` is never picked, so the loop can end above the limit. With a limit of 128 MiB and
  // eleven 12 MiB bodies, 132 drops to 120 after one removal.
  while (s.ready_bytes > s.max_ready_bytes) {
    auto victim = s.entries.end();
    for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
      if (it->first == keep || !std::holds_alternative<FetchReady>(it->second.state)) continue;
      if (victim == s.entries.end() || it->second.last_asked < victim->second.last_asked) victim = it;
    }
    if (victim == s.entries.end()) return;
    // The size is read through the entry, so it must be subtracted before the erase.
    s.ready_bytes -= std::get<FetchReady>(victim->second.state).bytes->size();
    s.entries.erase(victim);
  }
}

}  // namespace

std::optional<std::string> http_get(const GifLink& link, const ServiceSettings& settings) {
  http::Request request;
  request.url = download_url(link, settings);
  request.max_bytes = kMaxGifBytes;
  request.connect_timeout = std::chrono::seconds(20);
  request.total_timeout = std::chrono::seconds(20);
  request.https_only = true;
  request.ca_file = settings.ca_file;
  auto body = http::get(request);
  if (!body) return std::nullopt;
  return std::move(*body);
}

FetchState fetch_gif(GifFetcher& fetcher, std::string_view link, const app::RepaintCallback& repaint) {
  if (!is_gif_link(link, fetcher.settings())) return FetchUnavailable{};
  GifFetcherShared& s = *fetcher.shared();
  const std::string key(link);
  {
    // Lookup and claim share one lock, so two asks for the same link cannot both start a download.
    std::lock_guard lock(s.mu);
    if (auto it = s.entries.find(key); it != s.entries.end()) {
      it->second.last_asked = ++s.clock;
      return it->second.state;
    }
    // No entry is stored at the limit, so a later ask for this link tries again.
    if (s.running.load() >= kMaxDownloads) return FetchLoading{};
    s.entries.emplace(key, GifFetcherShared::Entry{FetchLoading{}, ++s.clock});
    ++s.running;
  }
  try {
    // The thread owns copies of the key and the shared pointer, so it can finish after the fetcher
    // is gone.
    std::thread([key, shared = fetcher.shared(), repaint] {
      pthread_setname_np(pthread_self(), "tovra-gif");
      chat::gif_fetch_worker(key, shared, repaint);
    }).detach();
  } catch (const std::system_error&) {
    // No worker exists to settle the entry or free the slot, so both are done here. This ask still
    // answers loading; the next one gets unavailable.
    std::lock_guard lock(s.mu);
    s.entries[key].state = FetchUnavailable{};
    --s.running;
  }
  return FetchLoading{};
}

}  // namespace tovra::giphy

namespace tovra::chat {

void gif_fetch_worker(std::string link, std::shared_ptr<giphy::GifFetcherShared> shared, app::RepaintCallback repaint) {
  std::optional<std::string> bytes;
  // Runs before the lock is taken, so a slow download does not block the interface thread's
  // lookups.
  if (auto parsed = giphy::parse_gif_link(link, shared->settings)) bytes = giphy::http_get(*parsed, shared->settings);
  {
    std::lock_guard lock(shared->mu);
    auto& entry = shared->entries[link];
    if (bytes) {
      shared->ready_bytes += bytes->size();
      entry.state = giphy::FetchReady{std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end())};
      giphy::evict(*shared, link);
    } else {
      entry.state = giphy::FetchUnavailable{};
    }
    --shared->running;
  }
  // Called from the download thread after the mutex is released, once the new state can be read.
  if (repaint) repaint();
}

}  // namespace tovra::chat
