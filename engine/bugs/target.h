#pragma once
// Where bug reports go: a community server that collects them, named by
// host ":" port "/" fingerprint (the full 32-byte certificate fingerprint in
// URL-safe Base64). TOVRA_BUG_SERVER overrides the address built into the
// program (the CMake setting TOVRA_BUILTIN_BUG_SERVER, empty by default).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quic/identity.h"

namespace tovra::bugs {

struct BugTarget {
  std::string host;
  std::uint16_t port = 0;
  quic::Fingerprint fingerprint{};
  bool operator==(const BugTarget&) const = default;
};

// Reads "host:port/fingerprint": white space trimmed at both ends; split at
// the first "/"; the address split at its last ":"; the port decimal digits
// (a leading "+" allowed) that fit 16 bits; the fingerprint trimmed, its
// trailing "=" removed, and URL-safe Base64 of exactly 32 bytes. None when
// any part does not fit.
std::optional<BugTarget> parse_target(std::string_view text);

// parse_target of TOVRA_BUG_SERVER when it is set and valid UTF-8, else of
// the built-in address. Thread: any (reads the environment).
std::optional<BugTarget> server_target();

// The built-in address as the build set it (maybe empty).
std::string_view builtin_target();

}  // namespace tovra::bugs
