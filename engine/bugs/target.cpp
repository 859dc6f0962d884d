/*
 * Turns the text naming a bug-report server into a host, port and fingerprint, with server_target
 * choosing the text and parse_target giving up at the first part that does not fit.
 */
#include "engine/bugs/target.h"

#include <algorithm>
#include <cstdlib>

#include "proto/base64.h"
#include "proto/invite_link.h"
#include "proto/text.h"

#ifndef TOVRA_BUILTIN_BUG_SERVER
#define TOVRA_BUILTIN_BUG_SERVER ""
#endif

namespace tovra::bugs {

std::string_view builtin_target() { return TOVRA_BUILTIN_BUG_SERVER; }

std::optional<BugTarget> parse_target(std::string_view text) {
  text = text::trim_white_space(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, slash);
  // Searching from the end lets the host itself hold colons: "a:b:65535" gives host "a:b" and port
  // 65535.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = invite::read_port(address.substr(colon + 1));
  if (!port) return std::nullopt;
  auto fp = base64::decode_lenient(text.substr(slash + 1));
  if (!fp || fp->size() != 32) return std::nullopt;
  BugTarget t;
  t.host = std::string(address.substr(0, colon));
  t.port = *port;
  std::copy(fp->begin(), fp->end(), t.fingerprint.begin());
  return t;
}

std::optional<BugTarget> server_target() {
  const char* env = std::getenv("TOVRA_BUG_SERVER");
  // A valid UTF-8 value that does not parse gives no target; the built-in address is not tried
  // then.
  if (env && text::is_valid_utf8(env)) return parse_target(env);
  return parse_target(builtin_target());
}

}  // namespace tovra::bugs
