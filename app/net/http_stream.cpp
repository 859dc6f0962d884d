#include "app/net/http_stream.h"

#include <fmt/format.h>

#include <chrono>
#include <new>
#include <optional>

#include "app/net/curl_client.h"

namespace tovra::http {
namespace {

using Clock = std::chrono::steady_clock;
constexpr long kConnectSeconds = 15;
constexpr auto kAnswerLimit = std::chrono::seconds(60);

struct Transfer {
  const OnData* on_data = nullptr;
  std::size_t received = 0;
  std::optional<std::string> refused;  // the receiver's failure text
  std::optional<Clock::time_point> sent;  // when the request went out
  bool timed_out = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  Result<void> taken;
  try {
    taken = (*t->on_data)(std::string_view(data, n));
  } catch (const std::bad_alloc&) {
    taken = make_error("out of memory");
  }
  if (!taken) {
    t->refused = taken.message();
    return 0;  // ends the transfer
  }
  t->received += n;
  return n;
}

// Called once the connection stands and the request is about to go out.
int on_request_sent(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->sent = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Called at least once a second during the transfer: ends an answer that
// takes longer than its limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sent && Clock::now() - *t->sent > kAnswerLimit) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

}  // namespace

Result<std::size_t, GetError> get_stream(const std::string& url, const OnData& on_data) {
  Transfer t;
  t.on_data = &on_data;
  char error[CURL_ERROR_SIZE] = {};
  // Never file:// or anything else, not even after a redirect.
  auto curl = make_client({&url, "http,https", "http,https", true, std::chrono::seconds(kConnectSeconds), on_body, &t,
                           error});
  if (!curl) return GetError{FailedAt::Request, "couldn't start an HTTP request"};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_request_sent);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return t.received;

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Once a success status arrived, what goes wrong happens to the body.
  const FailedAt at = status >= 200 && status < 300 ? FailedAt::Body : FailedAt::Request;
  if (t.refused) return GetError{FailedAt::Body, *t.refused};
  if (t.timed_out)
    return GetError{at, fmt::format("no complete answer within {} s", kAnswerLimit.count())};
  if (rc == CURLE_HTTP_RETURNED_ERROR && status > 0) return GetError{FailedAt::Request, fmt::format("HTTP {}", status)};
  return GetError{at, error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))};
}

}  // namespace tovra::http
