/*
 * Turns typed text into request addresses and decides which links count as animations. A query is
 * cleaned by `normalize_query`, and `search_url` then encodes it together with the key. On the
 * download side, `parse_gif_link` checks a link and splits it into host and rest, and
 * `download_url` builds the address from those two parts, so the host that was checked is the host
 * that is contacted. No state is kept: the settings passed in decide the hosts and the port.
 */
#include "app/gif/gif_links.h"

#include <fmt/format.h>

#include "app/base/text_case.h"
#include "proto/text.h"

namespace tovra::giphy {

std::string normalize_query(std::string_view typed) {
  std::string joined;
  std::string piece;
  // Adds the space only between two pieces, so leading, trailing and repeated white space vanish:
  // "  a  b " becomes "a b".
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
    piece.clear();
  };
  for (std::size_t pos = 0; pos < typed.size();) {
    const std::size_t start = pos;
    const auto cp = text::decode_utf8(typed, pos);
    // A byte that doesn't decode is kept as it stands, and `pos` moves on here so the loop ends.
    if (!cp) {
      piece.push_back(typed[pos++]);
      continue;
    }
    if (text::is_white_space(*cp))
      flush();
    else
      piece.append(typed.substr(start, pos - start));
  }
  flush();
  return app::lower_case(joined);
}

std::string percent_encode(std::string_view text) {
  std::string out;
  // Three bytes out for each byte in is the worst case, so the string never grows while encoding.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // A signed char would format byte C3 as a negative number instead of "%C3".
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

namespace {

bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
    return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  return true;
}

bool media_host(std::string_view host, const ServiceSettings& s) {
  if (!s.short_host.empty() && host == s.short_host) return true;
  if (s.media_domain.empty()) return false;
  const std::string suffix = "." + s.media_domain;
  // The suffix starts with a dot, so "evilgiphy.com" fails for "giphy.com", and so does the bare
  // domain.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  return host.substr(0, host.find('.')).starts_with("media");
}

}  // namespace

std::optional<GifLink> parse_gif_link(std::string_view text, const ServiceSettings& settings) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  const std::string_view after = text.substr(kScheme.size());
  const std::size_t slash = after.find('/');
  const std::string_view host = after.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  if (!valid_host(host) || !media_host(host, settings)) return std::nullopt;
  // The ending is tested before the query only: "/a.png?x.gif" is refused.
  const std::string_view path = rest.substr(0, rest.find('?'));
  if (path.size() < 4 || !(path.ends_with(".gif") || path.ends_with(".webp"))) return std::nullopt;
  return GifLink{std::string(host), std::string(rest)};
}

bool is_gif_link(std::string_view text, const ServiceSettings& settings) {
  return parse_gif_link(text, settings).has_value();
}

std::string download_url(const GifLink& link, const ServiceSettings& settings) {
  if (settings.media_port == 443) return "https://" + link.host + link.rest;
  return fmt::format("https://{}:{}{}", link.host, settings.media_port, link.rest);
}

std::string search_url(const ServiceSettings& settings, std::string_view key, std::string_view query) {
  if (query.empty())
    return fmt::format("{}/trending?api_key={}&limit=24&rating=pg-13", settings.api, percent_encode(key));
  return fmt::format("{}/search?api_key={}&q={}&limit=24&rating=pg-13&lang=en", settings.api, percent_encode(key),
                     percent_encode(query));
}

}  // namespace tovra::giphy
