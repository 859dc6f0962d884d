#pragma once
// The DigitalOcean API client: one pasted token, one base address, blocking
// requests on libcurl, every outcome turned into a decoded answer or an
// ApiError, paged lists walked, and ApiErrors worded for the user.
//
// The token goes only to an https base, or over http to a loopback host (a
// local stand-in of the API); any other base fails every call before a
// connection is made. Redirects are not followed, certificates are always
// checked, no answer body is read beyond 10 MiB. Neither the token nor a
// request body is logged.
//
// A Client belongs to the worker thread that made it (one operation: a
// token check, a creation, a deletion); requests run one after another.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/do_records.h"
#include "host/job.h"
#include "host/secret_text.h"
#include "proto/result.h"

namespace tovra::host::digitalocean {

inline constexpr const char* kApiEnv = "TOVRA_DO_API";
inline constexpr const char* kPublicApi = "https://api.digitalocean.com";
inline constexpr const char* kTokenPrefix = "dop_v1_";
inline constexpr std::size_t kBodyCap = 10 * 1024 * 1024;
inline constexpr int kMostPages = 21;
inline constexpr std::size_t kMessageChars = 200;

// The failure of one call. status 0 with id "network": no answer; status 0
// with id "decode": a successful answer that didn't decode.
struct ApiError {
  std::uint16_t status = 0;
  std::string id;
  std::string message;
  // "DigitalOcean error {status}: {message}".
  std::string text() const;
};

template <class T>
using ApiResult = Result<T, ApiError>;

// One answer with a status outside the transport's failures; its body read
// whole (at most kBodyCap; `overflow` when there was more).
struct Answer {
  std::uint16_t status = 0;
  std::string body;
  bool overflow = false;
};

class Client {
 public:
  // The token trimmed of Unicode white space; the base from TOVRA_DO_API
  // (when set and valid UTF-8) or the public API, every trailing "/" removed.
  explicit Client(std::string_view token);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& base() const { return base_; }

  // A next-page link under the base unchanged; "/path" appended to the base;
  // anything else the base and "/invalid".
  std::string url(std::string_view path) const;

  // One request (method "GET", "POST" or "DELETE"; a POST carries `body` as
  // JSON, sent from the caller's buffer without a copy). Failures: only
  // transport ones (status 0, id "network"), among them a token with a
  // control character and plain http to a host that isn't loopback.
  ApiResult<Answer> send(std::string_view method, std::string_view path, std::string_view body = {});

 private:
  struct Curl;
  SecretText token_;
  std::string base_;
  std::unique_ptr<Curl> curl_;
};

// A transport failure unchanged; a 2xx answer passed on; any other status
// an ApiError from the error body (its id and message, or the first 200
// characters of the body text).
ApiResult<Answer> check_response(ApiResult<Answer> outcome);

// One GET; the answer's body, checked to be one JSON document (id "decode"
// otherwise).
ApiResult<std::string> get_json(Client& client, std::string_view path);

// A paged GET of `path` ("?per_page=200" added) reading the member `key` of
// every page as a list of R, following links.pages.next under the base, at
// most kMostPages pages.
template <class R>
ApiResult<std::vector<R>> get_all_pages(Client& client, std::string_view path, std::string_view key);

// One POST of a JSON body; a 2xx answer or the ApiError.
ApiResult<Answer> post_json(Client& client, std::string_view path, std::string_view body);

// A successful answer's member `key` read as R; id "decode" otherwise.
template <class R>
ApiResult<R> decode_single(const Answer& answer, std::string_view key);

ApiResult<Account> get_account(Client& client);
ApiResult<std::vector<Region>> list_regions(Client& client);
ApiResult<std::vector<Size>> list_sizes(Client& client);
ApiResult<Droplet> get_droplet(Client& client, std::uint64_t id);
// A 404 is success: the droplet is already gone.
ApiResult<std::monostate> delete_droplet(Client& client, std::uint64_t id);

// The message and advice the wizard shows for a failed call.
HostError advice_for_error(ApiError error);

}  // namespace tovra::host::digitalocean
