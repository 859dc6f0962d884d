#pragma once
// A plain HTTP(S) GET of a small text: 15 s to connect, 60 s for the body,
// at most `max_bytes`, redirects followed. The body, or the HTTP client's
// error text ("HTTP 404" for an error status). Any thread; no state kept
// between calls.
#include <cstddef>
#include <string>

#include "proto/result.h"

namespace tovra::http {

Result<std::string> get_text(const std::string& url, std::size_t max_bytes);

}  // namespace tovra::http
