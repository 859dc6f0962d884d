/*
 * Runs one blocking GET and gathers the body in memory up to a limit. `get` puts a Body and an
 * error buffer on its stack, hands both to `make_client`, and libcurl calls `on_data` for each
 * piece while the transfer runs. Afterwards the size limit is judged first, then the HTTP status,
 * then libcurl's own text, which `error_text` filters. `get_text` is the same request with
 * redirects on and the failure cut down to its message.
 */
#include "app/net/http_get.h"

#include <fmt/format.h>

#include "app/net/curl_client.h"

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
  // The limit itself is allowed: with `max_bytes` 10 and 8 held, a piece of 2 is added and a piece
  // of 3 ends the transfer.
  if (body->text.size() + n > body->max_bytes) {
    body->too_long = true;
    return 0;  // ends the transfer
  }
  body->text.append(data, n);
  return n;
}

std::string too_long_text(std::size_t max_bytes) { return fmt::format("the answer is longer than {} bytes", max_bytes); }

// libcurl's text, unless it repeats the address (or its query) asked for.
std::string error_text(const char* buffer, CURLcode rc, const std::string& url) {
  // The buffer was zeroed before the transfer, so an empty first byte means libcurl wrote no
  // detail.
  std::string text = buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(rc));
  const std::size_t query = url.find('?');
  if (text.find(url) != std::string::npos ||
      (query != std::string::npos && text.find(url.substr(query)) != std::string::npos))
    text = curl_easy_strerror(rc);
  return text;
}

}  // namespace

Result<std::string, Failure> get(const Request& request) {
  Body body{{}, request.max_bytes, false};
  char error[CURL_ERROR_SIZE] = {};
  auto curl = make_client({&request.url, request.https_only ? "https" : "http,https", "https", request.follow_redirects,
                           request.connect_timeout, on_data, &body, error});
  if (!curl) return Failure{0, "couldn't start an HTTP request"};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout.count()));
  // An announced length over the limit fails before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  const CURLcode rc = curl_easy_perform(c);
  // Comes before the general check because a refused piece makes curl_easy_perform return a write
  // error, whose text wouldn't name the limit.
  if (body.too_long || rc == CURLE_FILESIZE_EXCEEDED) return Failure{0, too_long_text(request.max_bytes), true};
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_HTTP_RETURNED_ERROR && status > 0) return Failure{status, fmt::format("HTTP {}", status)};
    return Failure{0, error_text(error, rc, request.url)};
  }
  return std::move(body.text);
}

Result<std::string> get_text(const std::string& url, std::size_t max_bytes) {
  Request request;
  request.url = url;
  request.max_bytes = max_bytes;
  request.follow_redirects = true;
  auto body = get(request);
  if (!body) return make_error(body.error().message);
  return std::move(*body);
}

}  // namespace tovra::http
