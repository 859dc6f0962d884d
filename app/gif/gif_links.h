#pragma once
// The GIF service's addresses: where searches go, which links are
// animations on its media hosts, and the small text helpers of its
// requests. Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::giphy {

// The service's API address, media domain and short image host, as one
// setting; the defaults are the public service's. `media_port` and
// `ca_file` let a local stand-in serve media (443 and the system's
// certificates otherwise).
struct ServiceSettings {
  std::string api = "https://api.giphy.com/v1/gifs";
  std::string media_domain = "giphy.com";
  std::string short_host = "i.giphy.com";
  std::uint16_t media_port = 443;
  std::string ca_file;
};

// Split at Unicode white space, empty pieces dropped, joined with single
// spaces, lower-cased.
std::string normalize_query(std::string_view typed);

// Letters, digits and - . _ ~ kept, a space as "+", every other byte %XX.
std::string percent_encode(std::string_view text);

// A link to an animation on the service's media hosts: "https://", a host of
// only [a-z0-9.-] (no user, no port) that is the short host or ends in
// "." + the domain with a first label starting "media", and a path (before
// any "?") of at least 4 bytes ending in ".gif" or ".webp".
struct GifLink {
  std::string host;
  std::string rest;  // from the "/" after the host, query included
};
std::optional<GifLink> parse_gif_link(std::string_view text, const ServiceSettings& settings);
bool is_gif_link(std::string_view text, const ServiceSettings& settings);

// The address a GIF link is downloaded from: its parsed host, https.
std::string download_url(const GifLink& link, const ServiceSettings& settings);

// The search (query not empty) or trending address, with 24 results.
std::string search_url(const ServiceSettings& settings, std::string_view key, std::string_view query);

}  // namespace tovra::giphy
