#pragma once
// A streamed HTTP(S) GET for large bodies (the update package): each call
// builds its own client and keeps nothing between calls. Connection set-up
// gets 15 s; from the moment the request is sent, the answer (status,
// headers and body) gets 60 s; there is no other overall limit. Redirects
// are followed over http and https only. Any thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "proto/result.h"

namespace tovra::http {

// How a streamed GET failed: before any of the answer arrived (no
// connection, a time limit while connecting, an error status), or while its
// body was being read (a broken connection, the body's time limit, or the
// receiver refusing a piece).
enum class FailedAt { Request, Body };

struct GetError {
  FailedAt at = FailedAt::Request;
  std::string message;  // the HTTP client's error text, or "HTTP 404"
};

// Receives one piece of the body; a failure ends the transfer with its text.
using OnData = std::function<Result<void>(std::string_view piece)>;

// Streams the body of `url` to `on_data` as it arrives; the number of body
// bytes received.
Result<std::size_t, GetError> get_stream(const std::string& url, const OnData& on_data);

}  // namespace tovra::http
