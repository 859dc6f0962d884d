#pragma once
// Invite links: the text by which a person reaches a community server.
//
//   tovra://host[:port]/code/fingerprint
//
// The fingerprint is the URL-safe Base64 (no padding) of the leading bytes of
// the SHA-256 of the server's certificate (DER), so a client can reach a
// self-signed server and still know it is the right one. Port 7766 is never
// written; "-" stands for "no code"; an IPv6 host is written in brackets.
//
// All functions are pure: no state, no I/O, no logging, callable from any
// thread. Invite codes are secrets of a kind (they let people in): callers
// must not log a link or a code; `debug_text` leaves the code out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "proto/result.h"

namespace tovra {

struct InviteLink {
  // Host name, IPv4 or IPv6 address exactly as written (case kept); an IPv6
  // address is held without its brackets.
  std::string host;
  std::uint16_t port = 7766;
  // Absent when the link has "-" or nothing in its place; may contain "/".
  std::optional<std::string> code;
  // The first `fp_len` bytes of the certificate's SHA-256, then zero bytes.
  std::array<std::uint8_t, 32> fingerprint{};
  // 9..32 for every parsed link; 32 when the full digest is known.
  std::size_t fp_len = 0;

  bool operator==(const InviteLink&) const = default;
};

// Why a text is not an invite link. The texts are shown to users unchanged.
enum class InviteError : std::uint8_t { Incomplete, BadFingerprint, MissingHost, BadPort };

namespace invite {

inline constexpr std::string_view kScheme = "tovra";
inline constexpr std::uint16_t kDefaultPort = 7766;
// Fingerprint bytes written into a link (12 Base64 characters).
inline constexpr std::size_t kLinkFingerprintBytes = 9;
inline constexpr std::size_t kMinFingerprintBytes = 9;
inline constexpr std::size_t kMaxFingerprintBytes = 32;

// The fixed display text of an error kind.
std::string_view error_text(InviteError kind);

// The failure as a text-only Error (its `error_text`), for callers that pass
// it on as the reason something else failed.
Error to_error(InviteError kind);

// Reads a link. Accepts surrounding white space; a "tovra://", "https://" or
// "http://" prefix in any letter case, or none; an IPv6 host with brackets
// (optionally with a port) or without (then without a port); a fingerprint
// of 9..32 bytes as the last path segment, trailing "=" tolerated; or, in
// place of that segment, a query item "fp=" with a full 32-byte fingerprint,
// the whole path after the host then being the code.
// Errors (the kind; its sentence is `error_text`), checked in this order:
// fingerprint faults (BadFingerprint), too few segments (Incomplete), then
// host faults (MissingHost) and port faults (BadPort).
Result<InviteLink, InviteError> parse(std::string_view text);

// A port as links and addresses write it: decimal 0..65535, one optional
// leading "+", leading zeros allowed; none otherwise.
std::optional<std::uint16_t> read_port(std::string_view text);

// The canonical text: "tovra://" host part "/" code-or-"-" "/" and the
// Base64 of the first min(fp_len, 9) fingerprint bytes. Cannot fail.
std::string format(const InviteLink& link);

// True when the first `fp_len` bytes of `digest` (a certificate's full
// SHA-256) equal those of the link. A link whose fp_len lies outside 9..32
// (one built by hand without a fingerprint) matches nothing.
bool fingerprint_matches(const InviteLink& link, std::span<const std::uint8_t, 32> digest);

// `format(parse(text))` when the text is a link, else the text unchanged
// (not trimmed). Cannot fail.
std::string parse_or_text(std::string_view text);

// "host:port" for connecting and for display; the host in brackets when it
// contains ":"; the port always written, 7766 included. Cannot fail.
std::string host_port(const InviteLink& link);

// A diagnostic dump: InviteLink { host: "...", port: N, code: ..., fingerprint:
// [32 bytes], fp_len: N }. The code itself is never shown, only whether there
// is one, so that the dump may go to a log.
std::string debug_text(const InviteLink& link);

}  // namespace invite
}  // namespace tovra
