/*
 * Maps bytes to code symbols, turns quota text into byte counts, ranks a member's roles and thins
 * member lists. Quota text passes from the environment through a UTF-8 check and a digit parser to
 * one conversion, which the default also goes through, so both saturate alike. The list trimming
 * advances a counter owned by its caller, so numbering can run on across several lists.
 */
#include "server/rules/hub_utils.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

#include "proto/text.h"

namespace tovra::hub {

std::string code_from_bytes(std::span<const std::uint8_t> bytes, std::size_t symbols) {
  std::size_t n = std::min(symbols, bytes.size());
  std::string code;
  code.reserve(n);
  // Byte 33 gives 33 mod 31 = 2, the symbol "c".
  for (std::size_t i = 0; i < n; ++i) code += kInviteAlphabet[bytes[i] % kInviteAlphabet.size()];
  return code;
}

namespace {

// "+"? digits+, nothing else, at most UINT64_MAX.
std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. With v =
    // 1844674407370955161 a next digit 5 still fits; 6 lowers the bound to 1844674407370955160 and
    // is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace

std::uint64_t mib_from_text(const char* value, std::uint64_t default_mib) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // kMax >> 20 is 2^44 - 1; shifting 2^44 itself would wrap to 0.
  auto to_bytes = [](std::uint64_t mib) { return mib > (kMax >> 20) ? kMax : mib << 20; };
  if (value == nullptr || !text::is_valid_utf8(value)) return to_bytes(default_mib);
  auto mib = parse_count(value);
  return to_bytes(mib ? *mib : default_mib);
}

std::uint64_t env_mib(const char* name, std::uint64_t default_mib) {
  return mib_from_text(std::getenv(name), default_mib);
}

std::int64_t highest_role_position(std::span<const RoleDef> roles, std::span<const std::int64_t> member_role_ids,
                                   std::int64_t start) {
  std::int64_t best = start;
  for (const RoleDef& role : roles) {
    if (std::find(member_role_ids.begin(), member_role_ids.end(), role.id) != member_role_ids.end())
      best = std::max<std::int64_t>(best, role.position);
  }
  return best;
}

void retain_unmarked(std::vector<Member>& members, std::uint64_t& counter, const std::set<std::uint64_t>& marked) {
  if (marked.empty()) {
    counter += members.size();
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Removed entries use up a position too, so later ones keep their original numbering.
    std::uint64_t position = counter++;
    if (marked.count(position) != 0) continue;
    // Skipped while nothing has been removed yet, which avoids moving an entry onto itself.
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

}  // namespace tovra::hub
