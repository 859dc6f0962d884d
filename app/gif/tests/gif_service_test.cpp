// GIF searches and downloads against a local HTTPS stand-in of the service:
// the debounce and cache on a test clock, the failure texts, and the
// fetcher's limits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/gif/gif_fetch.h"
#include "app/gif/gif_search.h"
#include "app/base/log.h"
#include "app/testing/https_fake.h"
#include "app/testing/test_util.h"

namespace tovra::giphy {
namespace {

using namespace std::chrono_literals;

// The space and the slash make the key's encoding visible in every recorded address: one becomes
// "+", the other "%2F".
constexpr const char* kKey = "s3cret key/1";

// A result list of one GIF named after the query.
std::string answer_for(const std::string& name) {
  // The second entry has no renditions and is dropped by `read_result`, so a good answer yields
  // exactly one id, the query's name.
  return R"({"data": [{"id": ")" + name + R"(", "title": "GIF )" + name + R"(", "images": {
      "fixed_width": {"url": "https://media.localhost/)" + name + R"(-p.gif?cid=1", "width": "200", "height": "100"},
      "downsized": {"url": "https://media.localhost/)" + name + R"(.gif", "width": 480, "height": 240}}},
      {"id": "broken", "images": {}}]})";
}

// The query of a search target ("trending" for the trending request).
std::string query_of(const std::string& target) {
  // Checked first, because a trending address has no "&q=" to look for.
  if (target.find("/trending?") != std::string::npos) return "trending";
  const auto q = target.find("&q=");
  if (q == std::string::npos) return "?";
  // Skips the three bytes of "&q=" and stops at the next "&": "&q=cats&limit=24" gives "cats". The
  // text stays percent-encoded.
  return target.substr(q + 3, target.find('&', q + 3) - q - 3);
}

// A gate a handler can wait at until the test opens it.
struct Gate {
  // Once opened, a gate stays open, so a handler that arrives later passes straight through.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    // The predicate covers a release that came before the wait as well as spurious wake-ups. The
    // time limit keeps a failing test from hanging for good.
    cv.wait_for(lock, 60s, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    // Notified after the lock is gone, so a woken handler can take the mutex at once.
    cv.notify_all();
  }
};

// A settable clock for the debounce and the cache.
struct TestClock {
  // Shared, because the function from `fn` is copied into search threads that may still read the
  // time after this object is gone. An offset of 1,000,000 ms is the test's zero, so `set(0.6)`
  // stores 1,000,600.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  void set(double seconds) { *ms = 1'000'000 + static_cast<std::int64_t>(seconds * 1000); }
  std::function<Clock::time_point()> fn() const {
    return [ms = ms] { return Clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
};

std::string text_of(const FetchState& st) {
  // `std::get` throws for any other state, which fails the test instead of reading bytes that
  // aren't there.
  const auto& b = *std::get<FetchReady>(st).bytes;
  return std::string(b.begin(), b.end());
}

template <class F>
bool wait_until(F done) {
  // Measured on the real clock, since the test clock stands still while threads work.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class GifServiceTest : public ::testing::Test {
 protected:
  // The handler uses the gates and the canned answers through `this`, so it depends on the member
  // order below.
  GifServiceTest()
      : fake_([this](const std::string& target) { return handle(target); }) {
    // One local server plays both parts: the API here and the media hosts through `media_port`
    // below.
    settings_.api = "https://localhost:" + std::to_string(fake_.port()) + "/v1/gifs";
    settings_.media_domain = "localhost";
    settings_.short_host = "i.localhost";
    settings_.media_port = static_cast<std::uint16_t>(fake_.port());
    settings_.ca_file = fake_.ca_file().string();
    // The context takes a copy, so a later change to `settings_` wouldn't reach searches started
    // through it.
    context_.settings = settings_;
    context_.now = clock_.fn();
  }
  // Opens both gates before the members are destroyed, so a handler still held there can finish
  // instead of waiting out its 60 s.
  ~GifServiceTest() override { slow_.release(); gifs_.release(); }

  test::FakeAnswer handle(const std::string& target) {
    if (target.starts_with("/v1/gifs/")) {
      // For searches the query picks the answer: "slow" waits at its gate, a name in
      // `search_answers_` gets the canned reply, and any other gets a list with one GIF.
      const std::string q = query_of(target);
      if (q == "slow") slow_.wait();
      auto it = search_answers_.find(q);
      if (it != search_answers_.end()) return it->second;
      return {200, answer_for(q)};
    }
    if (target.starts_with("/held")) gifs_.wait();
    if (target.starts_with("/missing")) return {404, "no"};
    // One byte over the limit. The last field is false only for an address containing "stream", so
    // the limit is tried both ways.
    if (target.starts_with("/huge")) return {200, std::string(kMaxGifBytes + 1, 'G'), "image/gif", target.find("stream") == std::string::npos};
    if (target.starts_with("/exact")) return {200, std::string(kMaxGifBytes, 'G'), "image/gif"};
    if (target.starts_with("/mb")) return {200, std::string(1 << 20, 'M'), "image/gif"};
    // The body repeats the address asked for, which lets a test see that the query string was sent
    // too.
    return {200, "GIF89a" + target, "image/gif"};
  }

  // Polls until the state is neither none nor loading. The test clock must already be past the
  // debounce, or `search_status` gives none until the time runs out. After a timeout the last
  // state is returned, and the caller's expectation then fails.
  std::optional<GifSearchState> settle(GifSearch& s) {
    std::optional<GifSearchState> st;
    wait_until([&] {
      st = search_status(s, context_);
      return st && !std::holds_alternative<SearchLoading>(*st);
    });
    return st;
  }
  // None, loading and failed all give an empty list, so comparing with an expected id also checks
  // that the search succeeded.
  static std::vector<std::string> ids(const std::optional<GifSearchState>& st) {
    std::vector<std::string> out;
    if (st)
      if (auto* r = std::get_if<SearchResults>(&*st))
        for (const auto& g : r->results) out.push_back(g.id);
    return out;
  }
  // Calls `run_search` directly, so neither debounce, cache nor slot plays a part in the texts.
  std::string failure(std::string_view query) {
    const GifSearchState st = run_search(settings_, kKey, query);
    const auto* f = std::get_if<SearchFailed>(&st);
    return f ? f->message : "(no failure)";
  }

  // Order matters: the answers and gates are declared before the server, so they exist before it
  // starts and outlive it on destruction. The map is read without a lock, so a test fills it
  // before sending requests.
  std::map<std::string, test::FakeAnswer> search_answers_;
  Gate slow_, gifs_;
  test::HttpsFake fake_;
  ServiceSettings settings_;
  TestClock clock_;
  SearchContext context_;
};

TEST_F(GifServiceTest, DebounceTrendingAndCache) {
  GifSearch s;
  // The picker opens: trending waits its 0.6 s, then goes out once.
  clock_.set(0);
  spawn_search(s, "", kKey, context_);
  clock_.set(0.5);
  // Half a second is short of 0.6, so there is neither a state nor a request yet.
  spawn_search(s, "", kKey, context_);
  EXPECT_FALSE(search_status(s, context_));
  EXPECT_EQ(fake_.requests(), 0u);
  // Exactly 0.6 s counts as rested, because the debounce test is a strict less-than.
  clock_.set(0.6);
  spawn_search(s, "", kKey, context_);
  EXPECT_EQ(ids(settle(s)), std::vector<std::string>{"trending"});
  clock_.set(5);
  // Blank text normalises to the same empty query, which has already been searched, so no second
  // request goes out.
  spawn_search(s, "  ", kKey, context_);
  EXPECT_EQ(fake_.requests(), 1u);
  EXPECT_EQ(fake_.targets()[0], "/v1/gifs/trending?api_key=s3cret+key%2F1&limit=24&rating=pg-13");

  // "Cats", then "cats " is the same query: no new search, no new delay.
  clock_.set(10);
  spawn_search(s, "Cats", kKey, context_);
  // Set by hand to show below that "cats " isn't taken for a change, which would put it back to 0.
  s.selected = 3;
  clock_.set(10.6);
  spawn_search(s, "Cats", kKey, context_);
  EXPECT_EQ(ids(settle(s)), std::vector<std::string>{"cats"});
  clock_.set(10.7);
  spawn_search(s, "cats ", kKey, context_);
  // Read without `settle`: the change time is still 10 s, so the debounce is long over and the
  // state shows immediately.
  EXPECT_EQ(ids(search_status(s, context_)), std::vector<std::string>{"cats"});
  EXPECT_EQ(s.selected.load(), 3u);
  EXPECT_EQ(fake_.requests(), 2u);
  EXPECT_EQ(fake_.targets()[1], "/v1/gifs/search?api_key=s3cret+key%2F1&q=cats&limit=24&rating=pg-13&lang=en");

  // Another query resets the selection; returning to "cats" within 30
  // minutes is served from the cache at once.
  clock_.set(20);
  spawn_search(s, "dogs", kKey, context_);
  EXPECT_EQ(s.selected.load(), 0u);
  EXPECT_FALSE(search_status(s, context_));
  clock_.set(20.6);
  spawn_search(s, "dogs", kKey, context_);
  EXPECT_EQ(ids(settle(s)), std::vector<std::string>{"dogs"});
  clock_.set(30);
  spawn_search(s, "cats", kKey, context_);
  clock_.set(30.6);
  spawn_search(s, "cats", kKey, context_);
  // The entry is about 20 s old here. A cache hit fills the slot inside `spawn_search`, so no
  // waiting is needed.
  EXPECT_EQ(ids(search_status(s, context_)), std::vector<std::string>{"cats"});
  EXPECT_EQ(fake_.requests(), 3u);

  // Thirty minutes after it was stored the entry no longer serves.
  clock_.set(40);
  // Another query has to come in between: while "cats" is the last one searched, `spawn_search`
  // returns before it looks at the cache.
  spawn_search(s, "dogs", kKey, context_);
  clock_.set(40.6);
  spawn_search(s, "dogs", kKey, context_);
  EXPECT_EQ(ids(search_status(s, context_)), std::vector<std::string>{"dogs"});
  clock_.set(10.6 + 1800);
  spawn_search(s, "cats", kKey, context_);
  // The lookup happens now, 1800.6 s after the entry was stored at 10.6 s, just past the 1800 s it
  // may serve.
  clock_.set(11.2 + 1800);
  spawn_search(s, "cats", kKey, context_);
  EXPECT_EQ(ids(settle(s)), std::vector<std::string>{"cats"});
  EXPECT_EQ(fake_.requests(), 4u);

  // Closing the picker forgets the query but keeps the cache.
  s.reset();
  // The entry was renewed at about 1811 s, so at 2000.6 s it is some 189 s old and still serves.
  clock_.set(2000);
  spawn_search(s, "cats", kKey, context_);
  // After the reset the query counts as new and has to rest 0.6 s again, even though its answer is
  // cached.
  EXPECT_FALSE(search_status(s, context_));
  clock_.set(2000.6);
  spawn_search(s, "cats", kKey, context_);
  EXPECT_EQ(ids(search_status(s, context_)), std::vector<std::string>{"cats"});
  EXPECT_EQ(fake_.requests(), 4u);
}

TEST_F(GifServiceTest, LateAnswerForAnOldQueryIsDropped) {
  GifSearch s;
  clock_.set(0);
  spawn_search(s, "slow", kKey, context_);
  clock_.set(1);
  spawn_search(s, "slow", kKey, context_);
  // Makes sure the first request has reached the server before the query changes; its handler is
  // then held at the gate.
  ASSERT_TRUE(wait_until([&] { return fake_.requests() == 1; }));
  EXPECT_TRUE(std::holds_alternative<SearchLoading>(*search_status(s, context_)));
  clock_.set(2);
  spawn_search(s, "fast", kKey, context_);
  clock_.set(3);
  spawn_search(s, "fast", kKey, context_);
  // The second query is answered while the first is still held, so the two searches don't wait for
  // each other.
  EXPECT_EQ(ids(settle(s)), std::vector<std::string>{"fast"});
  slow_.release();
  // The slow answer lands in the cache, never in the slot.
  ASSERT_TRUE(wait_until([&] {
    // The worker writes this map from its own thread, so the test takes the same mutex.
    std::lock_guard lock(s.cache->mu);
    return s.cache->entries.contains("slow");
  }));
  EXPECT_EQ(ids(search_status(s, context_)), std::vector<std::string>{"fast"});
}

TEST_F(GifServiceTest, FailureTexts) {
  test::TempDir dir;
  // Logging goes to a folder of its own before any request is sent, so the check at the end sees
  // every line of this test.
  app::install_logging(dir.path());
  search_answers_["refused"] = {401, R"({"message": "Unauthorized"})"};
  search_answers_["forbidden"] = {403, "{}"};
  search_answers_["limited"] = {429, "{}"};
  search_answers_["broken"] = {500, "oops"};
  search_answers_["html"] = {200, "<html>hi</html>", "text/html"};
  search_answers_["nodata"] = {200, R"({"meta": {"status": 200}})"};
  search_answers_["dataobj"] = {200, R"({"data": {}})"};
  // The text around the spaces is 12 bytes long, so this body is 12 bytes over the limit, and
  // "justfits" below, with 12 spaces fewer, is exactly 10,485,760 bytes.
  search_answers_["big"] = {200, "{\"data\": [" + std::string(kMaxSearchBody, ' ') + "]}"};
  test::FakeAnswer streamed{200, "{\"data\": [" + std::string(kMaxSearchBody, ' ') + "]}"};
  // Without an announced length, the excess can only be noticed while the body comes in.
  streamed.announce_length = false;
  search_answers_["bigstream"] = streamed;
  search_answers_["justfits"] = {200, "{\"data\": [" + std::string(kMaxSearchBody - 12, ' ') + "]}"};

  EXPECT_EQ(failure("refused"), kKeyRefused);
  EXPECT_EQ(failure("forbidden"), kKeyRefused);
  EXPECT_EQ(failure("limited"), kRateLimited);
  EXPECT_EQ(failure("broken"), "Couldn't reach GIPHY: HTTP 500");
  EXPECT_EQ(failure("html"), "GIPHY sent something unexpected: expected value at line 1 column 1");
  EXPECT_EQ(failure("nodata"), kNoResultsList);
  EXPECT_EQ(failure("dataobj"), kNoResultsList);
  EXPECT_EQ(failure("big"), "the answer is longer than 10485760 bytes");
  EXPECT_EQ(failure("bigstream"), "the answer is longer than 10485760 bytes");
  EXPECT_EQ(failure("justfits"), "(no failure)");

  // No service there: libcurl's text, without the address or the key.
  ServiceSettings gone = settings_;
  gone.api = "https://127.0.0.1:1/v1/gifs";
  const GifSearchState st = run_search(gone, kKey, "cats");
  ASSERT_TRUE(std::holds_alternative<SearchFailed>(st));
  const std::string& text = std::get<SearchFailed>(st).message;
  EXPECT_TRUE(text.starts_with("Couldn't reach GIPHY: ")) << text;
  // This text is shown to the user, so neither the key nor the address that carries it may appear
  // in it.
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("api_key"), std::string::npos) << text;

  // A failed search reaches the slot through the worker and leaves the cache alone.
  GifSearch s;
  clock_.set(0);
  spawn_search(s, "limited", kKey, context_);
  clock_.set(1);
  spawn_search(s, "limited", kKey, context_);
  const auto got = settle(s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<SearchFailed>(*got).message, kRateLimited);
  // `gif_search_worker` caches only results, so a refused search can be asked again later.
  EXPECT_TRUE(s.cache->entries.empty());

  // Every request carried the encoded key; no log line holds it.
  for (const auto& t : fake_.targets()) EXPECT_NE(t.find("api_key=s3cret+key%2F1&"), std::string::npos) << t;
  // Flushed first, so that lines still buffered are in the file when it is read.
  app::logger("tovra::giphy")->flush();
  const std::string log = test::read_file(dir.path() / "tovra.log");
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(GifServiceTest, CacheKeepsTwoHundredEntries) {
  GifSearchCache cache;
  const Clock::time_point t0{std::chrono::hours(10)};
  // Entry qN is stored N seconds after `t0`. The size is tested before the insert, so the 200th
  // finds 199 entries and nothing is removed.
  for (int i = 0; i < 200; ++i) store_in_cache(cache, "q" + std::to_string(i), {}, t0 + std::chrono::seconds(i));
  EXPECT_EQ(cache.entries.size(), 200u);
  // Full: the earliest goes.
  store_in_cache(cache, "new", {}, t0 + 300s);
  // At 300 s nothing has expired, so just q0, the oldest, makes room: 200 - 1 + 1.
  EXPECT_EQ(cache.entries.size(), 200u);
  EXPECT_FALSE(cache.entries.contains("q0"));
  // Full again, 30 minutes on: every entry that old goes.
  store_in_cache(cache, "later", {}, t0 + 1805s);
  // At 1805 s, q1 to q5 are at least 1800 s old and go, while q6 at 1799 s stays: 200 - 5 + 1 =
  // 196.
  EXPECT_EQ(cache.entries.size(), 196u);
  EXPECT_FALSE(cache.entries.contains("q5"));
  EXPECT_TRUE(cache.entries.contains("q6"));
}

TEST_F(GifServiceTest, FetchesGifs) {
  GifFetcher f(settings_);
  const std::string a = "https://media.localhost/a.gif";
  // A wrong ending and plain http are both turned down before anything is sent, as the request
  // count below shows.
  EXPECT_TRUE(std::holds_alternative<FetchUnavailable>(fetch_gif(f, "https://media.localhost/a.png", nullptr)));
  EXPECT_TRUE(std::holds_alternative<FetchUnavailable>(fetch_gif(f, "http://media.localhost/a.gif", nullptr)));
  EXPECT_EQ(fake_.requests(), 0u);

  std::atomic<int> repaints{0};
  const app::RepaintCallback repaint = [&] { ++repaints; };
  EXPECT_TRUE(std::holds_alternative<FetchLoading>(fetch_gif(f, a, repaint)));
  FetchState st;
  // Each poll asks again with the same link and stores the state, so `st` holds the final one
  // after the wait.
  ASSERT_TRUE(wait_until([&] { return !std::holds_alternative<FetchLoading>(st = fetch_gif(f, a, repaint)); }));
  ASSERT_TRUE(std::holds_alternative<FetchReady>(st));
  EXPECT_EQ(text_of(st), "GIF89a/a.gif");
  EXPECT_GE(repaints.load(), 1);

  // Short host, query kept on the download.
  const std::string b = "https://i.localhost/b.webp?x=1";
  // The polling call also starts the download, so no separate first call is needed.
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<FetchReady>(st = fetch_gif(f, b, nullptr)); }));
  EXPECT_EQ(text_of(st), "GIF89a/b.webp?x=1");

  // Failures are marked and not tried again; exactly 12 MiB still passes.
  for (const char* bad : {"https://media.localhost/missing.gif", "https://media.localhost/huge.gif",
                          "https://media.localhost/huge-stream.gif"}) {
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<FetchUnavailable>(fetch_gif(f, bad, nullptr)); })) << bad;
  }
  const std::size_t asked = fake_.requests();
  fetch_gif(f, "https://media.localhost/missing.gif", nullptr);
  // Asking again for a link that failed sends nothing, so the count stays where it was.
  EXPECT_EQ(fake_.requests(), asked);
  ASSERT_TRUE(wait_until(
      [&] { return std::holds_alternative<FetchReady>(st = fetch_gif(f, "https://media.localhost/exact.gif", nullptr)); }));
  EXPECT_EQ(std::get<FetchReady>(st).bytes->size(), kMaxGifBytes);
}

TEST_F(GifServiceTest, SeventhDownloadWaits) {
  GifFetcher f(settings_);
  // The "/held" addresses wait at the gate, which keeps all six downloads running for the checks
  // below.
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(std::holds_alternative<FetchLoading>(
        fetch_gif(f, "https://media.localhost/held" + std::to_string(i) + ".gif", nullptr)));
  const std::string seventh = "https://media.localhost/seventh.gif";
  // The seventh reports loading like the others but gets no entry, so it is the later asking that
  // brings it in.
  EXPECT_TRUE(std::holds_alternative<FetchLoading>(fetch_gif(f, seventh, nullptr)));
  {
    std::lock_guard lock(f.shared()->mu);
    EXPECT_EQ(f.shared()->entries.size(), 6u);
    EXPECT_FALSE(f.shared()->entries.contains(seventh));
  }
  EXPECT_EQ(f.shared()->running.load(), 6);
  gifs_.release();
  // The six have to end first; only then does the polling below find room for the seventh.
  ASSERT_TRUE(wait_until([&] { return f.shared()->running.load() == 0; }));
  FetchState st;
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<FetchReady>(st = fetch_gif(f, seventh, nullptr)); }));
}

TEST_F(GifServiceTest, ReadyBytesAreEvictedLeastRecentlyAskedFirst) {
  // Room for three GIFs of 1 MiB.
  GifFetcher f(settings_, 3 << 20);
  // Each of these addresses answers with 1,048,576 bytes, so three of them fill the room exactly.
  auto link = [](int i) { return "https://media.localhost/mb" + std::to_string(i) + ".gif"; };
  auto ready = [&](int i) {
    // Each poll counts as asking, so the last use follows the order of these calls: 0, 1, 2, and
    // after the extra request for 0 it is 1, 2, 0.
    return wait_until([&] { return std::holds_alternative<FetchReady>(fetch_gif(f, link(i), nullptr)); });
  };
  ASSERT_TRUE(ready(0));
  ASSERT_TRUE(ready(1));
  ASSERT_TRUE(ready(2));
  fetch_gif(f, link(0), nullptr);  // 1 is now the least recently asked
  // A failed link is added before the fourth GIF, to show below that it keeps its entry and takes
  // up none of the byte budget.
  ASSERT_TRUE(wait_until([&] { return fetch_gif(f, "https://media.localhost/missing.gif", nullptr).index() == 2; }));
  // The fourth GIF exceeds the room by 1 MiB, which costs one entry, the one for GIF 1.
  ASSERT_TRUE(ready(3));
  {
    std::lock_guard lock(f.shared()->mu);
    EXPECT_FALSE(f.shared()->entries.contains(link(1)));
    EXPECT_TRUE(f.shared()->entries.contains(link(0)));
    EXPECT_TRUE(f.shared()->entries.contains(link(2)));
    EXPECT_TRUE(f.shared()->entries.contains("https://media.localhost/missing.gif"));
    EXPECT_EQ(f.shared()->ready_bytes, 3u << 20);
  }
  // Asked again, the evicted one is downloaded again.
  const std::size_t before = fake_.requests();
  ASSERT_TRUE(ready(1));
  // Exactly one more request: the evicted GIF is fetched once, however often `ready` polls.
  EXPECT_EQ(fake_.requests(), before + 1);
}

}  // namespace
}  // namespace tovra::giphy
