// Feeds arbitrary text to invite::parse and checks the invariants of every
// link it accepts: fingerprint length, zero tail, and the canonical round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proto/invite_link.h"
#include "proto/text.h"

using namespace tovra;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool begins_with_white_space(std::string_view s) {
  std::size_t pos = 0;
  auto cp = text::decode_utf8(s, pos);
  return cp && text::is_white_space(*cp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto link = invite::parse(input);
  (void)invite::parse_or_text(input);
  if (!link.ok()) {
    // Every refusal is one of the named kinds, each with its sentence.
    const InviteError kind = link.error();
    check(kind == InviteError::Incomplete || kind == InviteError::BadFingerprint ||
          kind == InviteError::MissingHost || kind == InviteError::BadPort);
    return 0;
  }
  check(link->fp_len >= 9 && link->fp_len <= 32);
  for (std::size_t i = link->fp_len; i < 32; ++i) check(link->fingerprint[i] == 0);
  check(!link->host.empty());
  check(!link->code || (!link->code->empty() && *link->code != "-"));
  check(invite::fingerprint_matches(*link, link->fingerprint));
  (void)invite::host_port(*link);
  (void)invite::debug_text(*link);

  // A host that itself starts with white space or holds a bracket is no
  // address and cannot survive the written form; every other link reads
  // back the same.
  if (begins_with_white_space(link->host) || link->host.find_first_of("[]") != std::string::npos) return 0;
  auto again = invite::parse(invite::format(*link));
  check(again.ok());
  check(again->host == link->host && again->port == link->port && again->code == link->code);
  check(again->fp_len == 9);
  for (std::size_t i = 0; i < 9; ++i) check(again->fingerprint[i] == link->fingerprint[i]);
  return 0;
}
