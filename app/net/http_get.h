#pragma once
// The client's one HTTP client: a GET of a bounded body over libcurl, with
// time limits, a protocol allow-list and failure texts that never hold the
// address asked for (an address may carry a secret, such as a service key).
// Any thread; no state kept between calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/result.h"

namespace tovra::http {

struct Request {
  std::string url;
  std::size_t max_bytes = 0;  // a longer body fails
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds total_timeout{75};  // the whole request, set-up included
  bool follow_redirects = false;           // at most 5, to https only
  bool https_only = false;                 // else http and https
  std::string ca_file;                     // a PEM file of trusted certificates; empty: the system's
};

struct Failure {
  long status = 0;      // the HTTP status of an error answer (400 and up), else 0
  std::string message;  // "HTTP 404", the HTTP client's text, or the size fault
  bool too_long = false;  // the body passed `max_bytes`
};

Result<std::string, Failure> get(const Request& request);

// A plain GET of a small text: 15 s to connect, 75 s in all, at most
// `max_bytes`, http or https, redirects followed (to https). The body, or
// the failure text.
Result<std::string> get_text(const std::string& url, std::size_t max_bytes);

}  // namespace tovra::http
