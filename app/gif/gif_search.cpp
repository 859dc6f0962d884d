/*
 * Carries a typed query through debounce, cache and request to a state the picker can show.
 * `spawn_search` is called each frame; once the query has rested, it fills the slot from the cache
 * or starts a detached thread. That thread runs `run_search`, caches a success and updates the
 * slot, from which `search_status` reads. The slot is tagged with its query, and both the worker
 * and the reader compare that tag, so an answer to an older query isn't shown.
 */
#include "app/gif/gif_search.h"

#include <pthread.h>

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "app/net/http_get.h"
#include "proto/json_value.h"

namespace tovra::giphy {

// Emptying the slot also makes a search still under way drop its outcome, as the worker finds no
// matching query. The cache is kept for the next opening.
void GifSearch::reset() {
  query.reset();
  searched.reset();
  changed_at.reset();
  {
    std::lock_guard lock(slot->mu);
    slot->current.reset();
  }
  selected = 0;
}

GifSearchState run_search(const ServiceSettings& settings, std::string_view key, std::string_view query) {
  http::Request request;
  request.url = search_url(settings, key, query);
  request.max_bytes = kMaxSearchBody;
  request.total_timeout = kRequestTime;
  request.connect_timeout = kRequestTime;
  request.https_only = true;
  request.ca_file = settings.ca_file;
  auto body = http::get(request);
  if (!body) {
    const http::Failure& f = body.error();
    if (f.status == 401 || f.status == 403) return SearchFailed{kKeyRefused};
    if (f.status == 429) return SearchFailed{kRateLimited};
    // This message is complete in itself and gets no prefix about reaching the service.
    if (f.too_long) return SearchFailed{f.message};
    return SearchFailed{fmt::format("Couldn't reach GIPHY: {}", f.message)};
  }
  json::Arena arena;
  json::Value doc;
  if (auto status = json::parse(*body, arena, doc); !status)
    return SearchFailed{fmt::format("GIPHY sent something unexpected: {}", status.error().text())};
  const json::Value* data = doc.find("data");
  if (!data || !data->is_array()) return SearchFailed{kNoResultsList};
  SearchResults out;
  // An entry without usable renditions is skipped, so one bad item doesn't fail the search.
  for (const json::Value& item : data->items())
    if (auto r = read_result(item)) out.results.push_back(std::move(*r));
  return out;
}

void store_in_cache(GifSearchCache& cache, const std::string& query, const std::vector<GifResult>& results,
                    Clock::time_point now) {
  std::lock_guard lock(cache.mu);
  if (cache.entries.size() >= kCacheEntries) {
    // Expired entries go first; the oldest live one is given up only if that freed no room.
    std::erase_if(cache.entries, [&](const auto& e) { return now - e.second.stored >= kCacheLife; });
    if (cache.entries.size() >= kCacheEntries) {
      auto oldest = cache.entries.begin();
      for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
        if (it->second.stored < oldest->second.stored) oldest = it;
      cache.entries.erase(oldest);
    }
  }
  cache.entries[query] = GifCacheEntry{now, results};
}

void spawn_search(GifSearch& search, std::string_view typed, std::string_view key, const SearchContext& context) {
  const std::string q = normalize_query(typed);
  const Clock::time_point now = context.now();
  if (q != search.query) {
    search.query = q;
    search.changed_at = now;
    search.selected = 0;
  }
  // A clock reading before the change counts as not yet rested.
  if (search.changed_at && (now < *search.changed_at || now - *search.changed_at < kDebounce)) return;
  if (search.searched == q) return;
  // Marked before the lookup, so the following frames return at the check above. A failed search
  // is therefore not repeated each frame.
  search.searched = q;

  std::optional<std::vector<GifResult>> cached;
  {
    // This lock ends with its block, before the slot is locked, so the two mutexes are never held
    // together.
    std::lock_guard lock(search.cache->mu);
    if (auto it = search.cache->entries.find(q);
        it != search.cache->entries.end() && now >= it->second.stored && now - it->second.stored < kCacheLife)
      cached = it->second.results;
  }
  std::lock_guard lock(search.slot->mu);
  if (cached) {
    search.slot->current.emplace(q, SearchResults{std::move(*cached)});
    return;
  }
  search.slot->current.emplace(q, SearchLoading{});
  try {
    // The thread holds its own shares of the cache and slot, so it can outlive the GifSearch.
    std::thread([key = std::string(key), q, cache = search.cache, slot = search.slot, context]() mutable {
      pthread_setname_np(pthread_self(), "tovra-giphy");
      chat::gif_search_worker(std::move(key), std::move(q), std::move(cache), std::move(slot), std::move(context));
    }).detach();
  } catch (const std::system_error&) {
    // The slot stays loading.
  }
}

std::optional<GifSearchState> search_status(const GifSearch& search, const SearchContext& context) {
  if (search.changed_at) {
    const Clock::time_point now = context.now();
    if (now < *search.changed_at || now - *search.changed_at < kDebounce) return std::nullopt;
  }
  if (!search.searched) return std::nullopt;
  std::lock_guard lock(search.slot->mu);
  if (search.slot->current && search.slot->current->first == *search.searched) return search.slot->current->second;
  return std::nullopt;
}

}  // namespace tovra::giphy

namespace tovra::chat {

void gif_search_worker(std::string key, std::string query, std::shared_ptr<giphy::GifSearchCache> cache,
                       std::shared_ptr<giphy::GifSearchSlot> slot, giphy::SearchContext context) {
  giphy::GifSearchState state = giphy::run_search(context.settings, key, query);
  // Only successes are cached, and before `state` is moved into the slot below.
  if (const auto* results = std::get_if<giphy::SearchResults>(&state))
    giphy::store_in_cache(*cache, query, results->results, context.now());
  {
    std::lock_guard lock(slot->mu);
    if (slot->current && slot->current->first == query) slot->current->second = std::move(state);
  }
  if (context.repaint) context.repaint();
}

}  // namespace tovra::chat
