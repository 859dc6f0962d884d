#pragma once
// The libcurl set-up the client's HTTP requests share: one easy handle with
// the address, a protocol allow-list before and after redirects, a connect
// limit, the body callback, no signals, failure on an error status and an
// error buffer. Callers add their own limits and callbacks. Any thread.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

namespace tovra::http {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

struct ClientSetup {
  const std::string* url = nullptr;
  const char* protocols = "http,https";
  const char* redirect_protocols = "https";
  bool follow_redirects = false;  // at most 5
  std::chrono::seconds connect_timeout{15};
  curl_write_callback on_body = nullptr;
  void* body_data = nullptr;
  char* error_buffer = nullptr;  // CURL_ERROR_SIZE bytes
};

// A handle set up as `setup` says, or null when libcurl can't make one.
CurlHandle make_client(const ClientSetup& setup);

}  // namespace tovra::http
