/*
 * Performs one blocking HTTP GET with libcurl per call and returns either the body or a Failure
 * with a status and a text. get sets up a fresh handle, on_data collects the body under a byte
 * limit, and error_text picks the wording for transport errors. get_text is the simpler front that
 * keeps just the message.
 */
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

// With a limit of 10 and 8 bytes held, a chunk of 2 is taken and a chunk of 3 is refused whole.
// The flag lets get tell this abort from other write errors.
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

std::string too_long_text(std::size_t max_bytes) { return fmt::format("the answer is longer than {} bytes", max_bytes); }

// libcurl's text, unless it repeats the address (or its query) asked for.
std::string error_text(const char* buffer, CURLcode rc, const std::string& url) {
  std::string text = buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(rc));
  // The query is looked for on its own too, so a message quoting the address in a changed form is
  // still replaced by the generic text.
  const std::size_t query = url.find('?');
  if (text.find(url) != std::string::npos ||
      (query != std::string::npos && text.find(url.substr(query)) != std::string::npos))
    text = curl_easy_strerror(rc);
  return text;
}

}  // namespace

Result<std::string, Failure> get(const Request& request) {
  static std::once_flag init;
  // Global setup runs once, even when several threads make their first request together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Failure{0, "couldn't start an HTTP request"};
  Body body{{}, request.max_bytes, false};
  // Zeroed so that error_text can tell when libcurl wrote no message.
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for timeouts, which is needed when requests run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // A redirect may only lead to https, even for a request that was allowed to start with http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout.count()));
  // An announced length over the limit fails before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tovra");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // Makes a status of 400 or above an error, so an error page isn't returned as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  const CURLcode rc = curl_easy_perform(c);
  // Checked before the general errors, because an abort by on_data would otherwise be reported as
  // a failed write.
  if (body.too_long || rc == CURLE_FILESIZE_EXCEEDED) return Failure{0, too_long_text(request.max_bytes), true};
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Only HTTP errors carry their status in the Failure; the others carry 0.
    if (rc == CURLE_HTTP_RETURNED_ERROR && status > 0) return Failure{status, fmt::format("HTTP {}", status)};
    return Failure{0, error_text(error, rc, request.url)};
  }
  return std::move(body.text);
}

Result<std::string> get_text(const std::string& url, std::size_t max_bytes) {
  Request request;
  request.url = url;
  request.max_bytes = max_bytes;
  // Redirects are switched on here; fields not set keep the defaults of Request.
  request.follow_redirects = true;
  auto body = get(request);
  if (!body) return make_error(body.error().message);
  return std::move(*body);
}

}  // namespace tovra::http
