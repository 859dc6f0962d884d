/*
 * Builds a libcurl easy handle from a ClientSetup and returns it with its clean-up attached, ready
 * for the caller's further options and the transfer itself.
 */
#include "app/net/curl_client.h"

#include <mutex>

namespace tovra::http {

CurlHandle make_client(const ClientSetup& setup) {
  static std::once_flag init;
  // curl_easy_init would otherwise do the global set-up itself, which isn't thread-safe in every
  // libcurl build.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, setup.url->c_str());
  // libcurl keeps this pointer, so the buffer must outlive the transfer, as must `body_data`; the
  // address above is copied.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, setup.error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, setup.protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, setup.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, setup.redirect_protocols);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(setup.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tovra");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, setup.on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, setup.body_data);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  return curl;
}

}  // namespace tovra::http
