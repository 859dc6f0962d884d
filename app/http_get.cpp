#include "app/http_get.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace tovra::http {
namespace {

struct Body {
  std::string text;
  std::size_t max_bytes = 0;
  bool too_long = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > body->max_bytes) {
    body->too_long = true;
    return 0;  // ends the transfer
  }
  body->text.append(data, n);
  return n;
}

}  // namespace

Result<std::string> get_text(const std::string& url, std::size_t max_bytes) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return make_error("couldn't start an HTTP request");
  Body body{{}, max_bytes, false};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  // The body's limit: connection set-up has its own 15 s on top.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 75L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tovra");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(c);
  if (body.too_long) return make_error(fmt::format("the answer is longer than {} bytes", max_bytes));
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_HTTP_RETURNED_ERROR && status > 0) return make_error(fmt::format("HTTP {}", status));
    return make_error(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  }
  return std::move(body.text);
}

}  // namespace tovra::http
