/*
 * Reads an invite link into host, port, optional code and server fingerprint, and writes such a
 * link back in one canonical form. parse trims the text, drops a scheme, separates the query, then
 * takes the fingerprint from "fp=" or else from the last path segment. The host part is read last,
 * so a fingerprint fault is reported before a host or port fault. format writes at most
 * kLinkFingerprintBytes of the fingerprint, so a longer one comes back shortened, and
 * fingerprint_matches compares just the bytes a link holds.
 */
#include "proto/invite_link.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "proto/base64.h"
#include "proto/log_text.h"
#include "proto/text.h"

namespace tovra::invite {
namespace {

constexpr std::string_view kIncompleteText =
    "the link is incomplete (it should look like tovra://host/code/xxxxxxxxxxxx)";
constexpr std::string_view kBadFingerprintText = "the server fingerprint in the link is not valid";
constexpr std::string_view kMissingHostText = "the link is missing a host name";
constexpr std::string_view kBadPortText = "the port number in the link is not valid";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte-wise, ASCII letters without regard to case; other bytes must be equal,
// so a multi-byte character never matches part of a prefix.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is folded, so the prefix must be given in lower case.
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Empty pieces are kept and there is at least one part: "" gives one empty part, "a//b" gives
// three. The parts point into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Undoes split with the same separator, so a code that contains slashes is restored exactly.
std::string join(std::span<const std::string_view> parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Sets host and port from the text before the first "/"; the kind of fault
// otherwise.
std::optional<InviteError> read_host_part(std::string_view part, InviteLink& link) {
  if (part.empty()) return InviteError::MissingHost;
  // Brackets let an IPv6 address carry a port: "[::1]:7000" gives host "::1" and port 7000. The
  // host is stored without them.
  if (part.front() == '[') {
    auto close = part.find(']', 1);
    if (close == std::string_view::npos) return InviteError::MissingHost;
    auto host = part.substr(1, close - 1);
    if (host.empty()) return InviteError::MissingHost;
    link.host = std::string(host);
    link.port = kDefaultPort;
    auto after = part.substr(close + 1);
    if (!after.empty() && after.front() == ':') {
      auto port = read_port(after.substr(1));
      if (!port) return InviteError::BadPort;
      link.port = *port;
    }
    // Anything else after the bracket is ignored.
    return std::nullopt;
  }
  // The last colon separates the port, unless an earlier colon shows that the whole part is an
  // address, as in "fe80::1".
  auto colon = part.rfind(':');
  if (colon == std::string_view::npos) {
    link.host = std::string(part);
    link.port = kDefaultPort;
    return std::nullopt;
  }
  if (colon == 0) return InviteError::MissingHost;
  auto before = part.substr(0, colon);
  if (before.find(':') != std::string_view::npos) {
    // An IPv6 address without brackets cannot carry a port.
    link.host = std::string(part);
    link.port = kDefaultPort;
    return std::nullopt;
  }
  // A colon with nothing after it, as in "host:", is a bad port and doesn't fall back to the
  // default.
  auto port = read_port(part.substr(colon + 1));
  if (!port) return InviteError::BadPort;
  link.host = std::string(before);
  link.port = *port;
  return std::nullopt;
}

// A host with a colon gets its brackets back; otherwise read_host_part would take a following port
// as part of the address.
std::string host_text(const InviteLink& link) {
  if (link.host.find(':') != std::string::npos) return "[" + link.host + "]";
  return link.host;
}

}  // namespace

// One leading plus sign is accepted, but not alone. Zero and leading zeros pass.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so value is at most 65535 before the next multiplication and can't
    // overflow however long the text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}


std::string_view error_text(InviteError kind) {
  switch (kind) {
    case InviteError::Incomplete: return kIncompleteText;
    case InviteError::BadFingerprint: return kBadFingerprintText;
    case InviteError::MissingHost: return kMissingHostText;
    case InviteError::BadPort: return kBadPortText;
  }
  // Reached only by a value outside the named kinds.
  return kIncompleteText;
}

Error to_error(InviteError kind) { return make_error(std::string(error_text(kind))); }

Result<InviteLink, InviteError> parse(std::string_view input) {
  std::string_view text = text::trim_white_space(input);
  // At most one scheme is removed, and a link without a scheme is read just the same.
  for (std::string_view prefix : {"tovra://", "https://", "http://"}) {
    if (starts_with_ascii_nocase(text, prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }

  std::string_view path = text;
  std::string_view query;
  // The query is cut off before the path is split, so a slash in a base64 fingerprint there can't
  // be taken for a path separator.
  if (auto q = text.find('?'); q != std::string_view::npos) {
    path = text.substr(0, q);
    query = text.substr(q + 1);
  }

  InviteLink link;
  bool query_fingerprint = false;
  if (!query.empty()) {
    for (auto item : split(query, '&')) {
      if (item.substr(0, 3) != "fp=") continue;
      auto bytes = base64::decode_lenient(item.substr(3));
      // A fingerprint in the query must be complete, while one in the path may be a prefix. If
      // "fp=" is repeated, the last one stays, but a bad one anywhere refuses the link.
      if (!bytes.ok() || bytes->size() != kMaxFingerprintBytes) return InviteError::BadFingerprint;
      std::copy(bytes->begin(), bytes->end(), link.fingerprint.begin());
      link.fp_len = kMaxFingerprintBytes;
      query_fingerprint = true;
    }
  }

  std::string_view host_part = path;
  std::string_view rest;
  if (auto slash = path.find('/'); slash != std::string_view::npos) {
    host_part = path.substr(0, slash);
    rest = path.substr(slash + 1);
  }
  auto segments = split(rest, '/');

  std::string code;
  if (query_fingerprint) {
    // Nothing in the path is a fingerprint now, so all of it is the code: "host/ab/cd?fp=..."
    // gives "ab/cd".
    code = join(segments, '/');
  } else {
    // The path needs a code segment and a fingerprint segment; "host/abc" has just one.
    if (segments.size() < 2) return InviteError::Incomplete;
    auto bytes = base64::decode_lenient(segments.back());
    if (!bytes.ok() || bytes->size() < kMinFingerprintBytes || bytes->size() > kMaxFingerprintBytes) {
      return InviteError::BadFingerprint;
    }
    std::copy(bytes->begin(), bytes->end(), link.fingerprint.begin());
    link.fp_len = bytes->size();
    code = join(std::span(segments).first(segments.size() - 1), '/');
  }
  // An empty code and the placeholder "-" both mean that the link has no code.
  if (!code.empty() && code != "-") link.code = std::move(code);

  if (auto fault = read_host_part(host_part, link)) return *fault;
  return link;
}

std::string format(const InviteLink& link) {
  std::string out = "tovra://";
  out += host_text(link);
  if (link.port != kDefaultPort) out += fmt::format(":{}", link.port);
  out += '/';
  // The placeholder keeps the code's segment in place; parse refuses a path with the fingerprint
  // alone.
  out += link.code ? *link.code : std::string("-");
  out += '/';
  // Bounded by the bytes the link holds and by the array itself. A 9-byte prefix makes 12 base64
  // characters without padding.
  auto n = std::min({link.fp_len, kLinkFingerprintBytes, link.fingerprint.size()});
  out += base64::encode(std::span<const std::uint8_t>(link.fingerprint.data(), n));
  return out;
}

bool fingerprint_matches(const InviteLink& link, std::span<const std::uint8_t, 32> digest) {
  // Tested before comparing: a length of zero would match any digest, and one above the maximum
  // would read past both arrays.
  if (link.fp_len < kMinFingerprintBytes || link.fp_len > kMaxFingerprintBytes) return false;
  return std::equal(link.fingerprint.begin(), link.fingerprint.begin() + static_cast<std::ptrdiff_t>(link.fp_len),
                    digest.begin());
}

// Accepted text comes back in canonical form; refused text comes back untouched, surrounding white
// space included.
std::string parse_or_text(std::string_view text) {
  auto link = parse(text);
  if (link.ok()) return format(*link);
  return std::string(text);
}

// Unlike format, this writes the port even when it is the default.
std::string host_port(const InviteLink& link) { return fmt::format("{}:{}", host_text(link), link.port); }

std::string debug_text(const InviteLink& link) {
  // The host is quoted by hand: the formatting library's own quoting aborts
  // on bytes that are not UTF-8, which a typed or pasted link may hold.
  return fmt::format("InviteLink {{ host: \"{}\", port: {}, code: {}, fingerprint: [{}], fp_len: {} }}",
                     text::log_text(link.host, link.host.size()), link.port, link.code ? "Some(<hidden>)" : "None", fmt::join(link.fingerprint, ", "),
                     link.fp_len);
}

}  // namespace tovra::invite
