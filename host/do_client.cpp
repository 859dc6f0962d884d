/*
 * Sends HTTP requests to one API base over a reused libcurl handle and turns each result into an
 * answer, a decoded record or an ApiError. Client::send does the transfer and fails only for
 * transport reasons; check_response then sorts by status, and the reading functions decode the
 * body of a successful answer. Lists are walked page by page through get_json, while single
 * records go through decode_single. The requests of a Client share its handle, so they must not
 * overlap. advice_for_error comes last and words an ApiError for the user.
 */
#include "host/do_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/lossy_text.h"
#include "proto/crypto/bytes.h"
#include "proto/json_value.h"
#include "proto/text.h"
#include "proto/version.h"

namespace tovra::host::digitalocean {
namespace {

// Covers the whole transfer, connecting included, not the pause between two reads.
constexpr long kRequestTimeoutMs = 30'000;

ApiError network(std::string message) { return ApiError{0, "network", std::move(message)}; }
ApiError decode(std::string reason) { return ApiError{0, "decode", fmt::format("unexpected answer: {}", reason)}; }

std::string lower_case(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the user's language: under Turkish rules
  // "LIMIT" would get dotless letters and no longer contain "limit".
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The first `n` characters (Unicode scalar values) of the text.
std::string first_chars(std::string_view bytes, std::size_t n) {
  // Bytes are repaired before counting, so the cut falls between characters. The count is not in
  // bytes: 200 characters can take up to 800 bytes.
  const std::string text = lossy_utf8(bytes);
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    // A failed decode still moves on by one byte, so the loop can't stall.
    if (!text::decode_utf8(text, pos)) ++pos;
  }
  return text.substr(0, pos);
}

// A CR or LF in the token would end the Authorization line early and start another header. The
// loop variable is unsigned because a signed char would make bytes from 0x80 up negative, and so
// count them as control bytes.
bool has_control_byte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Works on the written host alone, without a name lookup: a name other than localhost is not
// loopback even if it resolves to 127.0.0.1. Brackets are removed first, since a URL writes an
// IPv6 host as [::1] and inet_pton takes only ::1.
bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string lower;
  for (char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> split_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  // Both start as null because a failed step leaves them unset, and curl_free accepts null. The
  // parts are copied into strings before curl's own buffers are freed.
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = UrlParts{scheme, host};
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

// The write callback of libcurl, called once per received chunk. A chunk that would pass the cap
// is dropped whole, so the body can end below the cap; a body of exactly kBodyCap bytes is still
// accepted. Returning fewer bytes than were offered makes curl fail the transfer, and the overflow
// flag tells send why.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const std::size_t n = size * count;
  if (answer->body.size() + n > kBodyCap) {
    answer->overflow = true;
    return 0;  // ends the transfer: nothing beyond the cap is read
  }
  answer->body.append(data, n);
  return n;
}

}  // namespace

std::string ApiError::text() const { return fmt::format("DigitalOcean error {}: {}", status, message); }

// Owns the easy handle and keeps curl's types out of the header. The handle may be null when curl
// couldn't create it.
struct Client::Curl {
  CURL* handle = nullptr;
  ~Curl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

Client::Client(std::string_view token)
    : token_(text::trim_white_space(token)), curl_(std::make_unique<Curl>()) {
  // The global setup must come before the first easy handle and run once, also when several
  // threads make their first Client at the same moment.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // A null result is kept here, since a constructor has no result to return, and is reported by
  // the next send.
  curl_->handle = curl_easy_init();
  const char* env = std::getenv(kApiEnv);
  base_ = env != nullptr && text::is_valid_utf8(env) ? std::string(env) : std::string(kPublicApi);
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// Defined here, where Curl is a complete type, because unique_ptr needs that to delete it.
Client::~Client() = default;

// The slash is part of the comparison, so a longer host name that merely begins with the base
// doesn't count as being under it.
std::string Client::url(std::string_view path) const {
  if (path.starts_with(base_ + "/")) return std::string(path);
  if (path.starts_with("/")) return base_ + std::string(path);
  return base_ + "/invalid";
}

ApiResult<Answer> Client::send(std::string_view method, std::string_view path, std::string_view body) {
  const std::string address = url(path);
  if (curl_->handle == nullptr) return network("the HTTPS client couldn't start");
  if (has_control_byte(token_.reveal())) return network("the request can't be built: the token holds a control character");
  const auto parts = split_url(address);
  const bool loopback = parts && is_loopback_host(parts->host);
  if (parts && parts->scheme == "http" && !loopback) return network("refusing to send the token over plain http");

  CURL* h = curl_->handle;
  // Clears the options of the previous call, so a POST's body or a DELETE's method can't carry
  // over into the next request. Open connections survive the reset and are reused.
  curl_easy_reset(h);
  // Zero-filled, so an empty first byte after the transfer means curl wrote no text of its own.
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Answer answer;
  const std::string agent = fmt::format("Tovra/{}", VERSION);
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  // A 3xx therefore comes back as an ordinary answer, which check_response turns into an error.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  // Keeps curl from using signals for timeouts, which act on the whole process and don't suit a
  // worker thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  // A proxy set in the environment would look for the loopback address on its own machine, so it
  // is bypassed.
  if (loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  std::string authorization = "Authorization: Bearer " + token_.reveal();
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  // curl_slist_append made its own copy, so this one can go at once; the list's copy is wiped
  // after the transfer.
  crypto::wipe(authorization.data(), authorization.size());
  if (method == "POST") {
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    // Sent from the caller's buffer, not a copy: an order's body holds a
    // private key that its owner wipes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The size is set separately because a string_view need not end in a NUL. Setting this option
    // also makes the request a POST.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  } else if (method == "DELETE") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no response line arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this call stays pointed to by the handle it keeps.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  // The header list holds the token too, so its strings are overwritten before they are freed.
  for (curl_slist* s = headers; s != nullptr; s = s->next) crypto::wipe(s->data, std::strlen(s->data));
  curl_slist_free_all(headers);

  // Stopping at the cap makes curl report a write error although the server did answer. With a
  // status known, that counts as an answer: a 500 with a 12 MiB body is returned as status 500
  // with overflow set, whereas a timeout in the middle of a body stays a network failure.
  if (code != CURLE_OK && !(answer.overflow && status > 0)) {
    return network(error_text[0] != '\0' ? std::string(error_text.data()) : std::string(curl_easy_strerror(code)));
  }
  answer.status = static_cast<std::uint16_t>(status);
  return answer;
}

ApiResult<Answer> check_response(ApiResult<Answer> outcome) {
  if (!outcome) return outcome;
  const Answer& a = outcome.value();
  if (a.status >= 200 && a.status <= 299) return outcome;
  // A body cut at the cap is not quoted or parsed; empty text takes its place.
  const std::string text = a.overflow ? std::string() : a.body;
  ApiError e{a.status, "", ""};
  if (auto body = read_error_body(text)) {
    e.id = body->id;
    e.message = body->message;
  }
  // Applies both when the body isn't a readable error and when its message is empty.
  if (e.message.empty()) e.message = first_chars(text, kMessageChars);
  return e;
}

ApiResult<std::string> get_json(Client& client, std::string_view path) {
  auto answer = check_response(client.send("GET", path));
  if (!answer) return answer.error();
  // check_response passes an overflowed 2xx on, so the cut body has to be caught before parsing.
  if (answer->overflow) return decode("the answer is longer than 10 MiB");
  json::Arena arena;
  json::Value v;
  if (json::Status s = json::parse(answer->body, arena, v); !s) return decode(s.error().text());
  return std::move(answer->body);
}

// Collects the pages in order; a failure on one page discards those already read. With 450 entries
// and full pages it reads 200, 200 and 50, then stops because the third page has no next link. The
// path must not have a query of its own, since one is appended.
template <class R>
ApiResult<std::vector<R>> get_all_pages(Client& client, std::string_view path, std::string_view key) {
  std::vector<R> all;
  std::string next = std::string(path) + "?per_page=200";
  for (int page = 0; page < kMostPages; ++page) {
    auto text = get_json(client, next);
    if (!text) return text.error();
    auto read = read_list_page<R>(*text, key);
    if (!read) return decode(read.message());
    for (auto& item : read->items) all.push_back(std::move(item));
    // A next link outside the base ends the walk, and the page limit ends a chain of links that
    // would never finish.
    if (!read->next || !read->next->starts_with(client.base() + "/")) break;
    next = *read->next;
  }
  return all;
}

// The body must stay valid until this returns. The answer may still have overflow set, which
// decode_single checks.
ApiResult<Answer> post_json(Client& client, std::string_view path, std::string_view body) {
  return check_response(client.send("POST", path, body));
}

template <class R>
ApiResult<R> decode_single(const Answer& answer, std::string_view key) {
  if (answer.overflow) return decode("the answer is longer than 10 MiB");
  auto read = read_single<R>(answer.body, key);
  if (!read) return decode(read.message());
  return std::move(read).value();
}

namespace {
template <class R>
ApiResult<R> get_single(Client& client, std::string_view path, std::string_view key) {
  auto answer = check_response(client.send("GET", path));
  if (!answer) return answer.error();
  return decode_single<R>(*answer, key);
}
}  // namespace

ApiResult<Account> get_account(Client& client) { return get_single<Account>(client, "/v2/account", "account"); }

ApiResult<std::vector<Region>> list_regions(Client& client) {
  return get_all_pages<Region>(client, "/v2/regions", "regions");
}

ApiResult<std::vector<Size>> list_sizes(Client& client) { return get_all_pages<Size>(client, "/v2/sizes", "sizes"); }

ApiResult<Droplet> get_droplet(Client& client, std::uint64_t id) {
  return get_single<Droplet>(client, fmt::format("/v2/droplets/{}", id), "droplet");
}

ApiResult<std::monostate> delete_droplet(Client& client, std::uint64_t id) {
  auto answer = check_response(client.send("DELETE", fmt::format("/v2/droplets/{}", id)));
  // Repeating a deletion whose answer was lost therefore succeeds.
  if (!answer && answer.error().status != 404) return answer.error();
  return std::monostate{};
}

// Statuses with one clear meaning are handled first, then 422 by words in its message, then server
// errors. What remains is shown without advice.
HostError advice_for_error(ApiError error) {
  const std::string text(text::trim_white_space(lossy_utf8(error.message)));
  // Used only for searching; the user sees the text in its own case.
  const std::string lower = lower_case(text);
  const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  switch (error.status) {
    case 0:
      return HostError(fmt::format("Couldn't reach DigitalOcean: {}", text))
          .with_advice("Check your internet connection and try again.");
    case 401:
      return HostError("DigitalOcean didn't accept the token.")
          .with_advice(fmt::format("Copy the whole token again (it starts with {}). DigitalOcean shows a token only "
                                   "once, so if it's lost, generate a new one.",
                                   kTokenPrefix));
    case 403:
      return HostError("This token isn't allowed to do that.")
          .with_advice("Generate a new token with Custom Scopes: droplet (create, read, delete), ssh_key (create, "
                       "read), regions (read), sizes (read) and account (read).");
    case 429:
      return HostError("DigitalOcean says there were too many requests.").with_advice("Wait a minute, then try again.");
    default:
      break;
  }
  // Tested before the account words below, so a message with both "limit" and "billing" gets the
  // advice about droplet limits.
  if (error.status == 422 && has("limit")) {
    return HostError(fmt::format("DigitalOcean: {}", text))
        .with_advice("Delete a droplet you no longer use, or ask DigitalOcean support to raise your droplet limit.");
  }
  // "verif" is a stem that matches verify, verified and verification.
  if (error.status == 422 && (has("verif") || has("billing") || has("payment"))) {
    return HostError(fmt::format("DigitalOcean: {}", text))
        .with_advice("Finish setting up your DigitalOcean account (confirm your email address and add a payment "
                     "method), then try again.");
  }
  if (error.status >= 500) {
    return HostError(fmt::format("DigitalOcean had a problem (error {}): {}", error.status, text))
        .with_advice("Try again in a few minutes.");
  }
  return HostError(fmt::format("DigitalOcean refused (error {}): {}", error.status, text));
}

// The templates are declared in the header but defined here, so other source files can link only
// against the types instantiated below. Using another record type from elsewhere needs a line
// here; Region and Size don't, as their callers are in this file.
template ApiResult<std::vector<SshKey>> get_all_pages<SshKey>(Client&, std::string_view, std::string_view);
template ApiResult<SshKey> decode_single<SshKey>(const Answer&, std::string_view);
template ApiResult<Droplet> decode_single<Droplet>(const Answer&, std::string_view);

}  // namespace tovra::host::digitalocean
