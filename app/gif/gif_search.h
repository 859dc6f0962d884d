#pragma once
// The GIF picker's search: the typed text normalised and debounced (0.6 s),
// answers cached per query (30 minutes, 200 entries), and one detached
// "tovra-giphy" thread per request that leaves its outcome in a shared slot.
//
// Thread: `spawn_search` and `search_status` run on the interface thread,
// which owns the GifSearch; the slot and the cache are shared with the
// search threads, each behind its own mutex, held only for a lookup or a
// store. The community's key travels only in the request address and is
// never logged.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/gif/gif_links.h"
#include "app/gif/gif_result.h"
#include "app/base/repaint.h"

namespace tovra::giphy {

using Clock = std::chrono::steady_clock;

inline constexpr auto kDebounce = std::chrono::milliseconds(600);
inline constexpr auto kCacheLife = std::chrono::seconds(1800);
inline constexpr std::size_t kCacheEntries = 200;
inline constexpr std::size_t kMaxSearchBody = 10 * 1024 * 1024;
inline constexpr auto kRequestTime = std::chrono::seconds(20);

inline constexpr const char* kKeyRefused = "GIPHY didn't accept the GIF search key.";
inline constexpr const char* kRateLimited =
    "GIF searches are used up for this hour (GIPHY limits how many one key gets). Try again a bit later.";
inline constexpr const char* kNoResultsList = "GIPHY sent something unexpected (no results list).";

struct SearchLoading {
  bool operator==(const SearchLoading&) const = default;
};
struct SearchResults {
  std::vector<GifResult> results;
  bool operator==(const SearchResults&) const = default;
};
struct SearchFailed {
  std::string message;  // meant for the user
  bool operator==(const SearchFailed&) const = default;
};
using GifSearchState = std::variant<SearchLoading, SearchResults, SearchFailed>;

struct GifSearchSlot {
  std::mutex mu;  // guards `current`
  std::optional<std::pair<std::string, GifSearchState>> current;  // query and its state
};

struct GifCacheEntry {
  Clock::time_point stored;
  std::vector<GifResult> results;
};
struct GifSearchCache {
  std::mutex mu;  // guards `entries`
  std::map<std::string, GifCacheEntry> entries;
};

// What a search needs from around it: where the service is, how to ask for
// a repaint, and the clock (a test's own, else the monotonic clock).
struct SearchContext {
  ServiceSettings settings;
  app::RepaintCallback repaint;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

struct GifSearch {
  // None until the first frame of an open picker, so that even the empty
  // query (trending) waits its 0.6 s after the picker opened.
  std::optional<std::string> query;
  std::optional<std::string> searched;
  std::optional<Clock::time_point> changed_at;
  std::shared_ptr<GifSearchSlot> slot = std::make_shared<GifSearchSlot>();
  std::shared_ptr<GifSearchCache> cache = std::make_shared<GifSearchCache>();
  std::atomic<std::size_t> selected{0};

  // When the picker closes: no query, nothing searched, slot empty.
  void reset();
};

// Each frame while the picker is open with a key: notes changes of the
// query, and once it has rested 0.6 s serves it from the cache or starts a
// search.
void spawn_search(GifSearch& search, std::string_view typed, std::string_view key, const SearchContext& context);

// What the composer does in each frame the picker is closed while the
// search still holds a query.
inline void reset_search(GifSearch& search) { search.reset(); }

// The state to show for the current query, or none (still typing, or
// nothing asked yet).
std::optional<GifSearchState> search_status(const GifSearch& search, const SearchContext& context);

// The outcome of one search request (no cache or slot involved).
GifSearchState run_search(const ServiceSettings& settings, std::string_view key, std::string_view query);

// Stores an answer: purges old entries when full, then the query with `now`.
void store_in_cache(GifSearchCache& cache, const std::string& query, const std::vector<GifResult>& results,
                    Clock::time_point now);

}  // namespace tovra::giphy

namespace tovra::chat {

// The body of a "tovra-giphy" thread.
void gif_search_worker(std::string key, std::string query, std::shared_ptr<giphy::GifSearchCache> cache,
                       std::shared_ptr<giphy::GifSearchSlot> slot, giphy::SearchContext context);

}  // namespace tovra::chat
