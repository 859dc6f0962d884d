/*
 * A pasted token is vetted as text and then tried out by using one Client for the size listing,
 * the region listing and the account. The sizes are filtered by slug, ordered by price, cleared of
 * repeats and cut to four before the regions are asked for, so an account with no fitting size
 * ends the check early. The slug and label functions hold no state and work on what they are
 * given.
 */
#include "host/do_offer.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "host/do_client.h"
#include "proto/text.h"

namespace tovra::host::digitalocean {
namespace {

// A key whose integer order is IEEE 754 totalOrder on doubles.
std::int64_t total_order_key(double d) {
  // A negative double has its sign bit set and its magnitude bits grow as the value falls, so
  // those 63 bits are flipped: -1.0 then sorts above -2.0, and -0.0 becomes -1, just below +0.0 at
  // 0. Even a NaN gets a fixed place, which the sort in check_token needs because plain < on a NaN
  // is no valid ordering.
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool has_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto cp = text::decode_utf8(s, pos);
    // Stepping over a byte that doesn't decode keeps the loop moving; such a byte doesn't count as
    // white space.
    if (!cp) {
      ++pos;
      continue;
    }
    if (text::is_white_space(*cp)) return true;
  }
  return false;
}

// Empty parts are kept and there is at least one part, even for empty text, so parts[0] can be
// read without a check. "1vcpu-1gb" gives two parts and "a--b" three. The parts are views into s.
std::vector<std::string_view> split_dashes(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = s.find('-', start);
    parts.push_back(s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return parts;
    start = dash + 1;
  }
}

bool is_u32_number(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  // Ten digits at most keep v below 10,000,000,000, far from overflowing 64 bits, so the range
  // test can wait until the end: 4294967295 passes and 4294967296 doesn't.
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v <= 0xFFFFFFFFull;
}

// The shortest decimal that reads back as the same double.
std::string shortest(double v) { return fmt::format("{}", v); }

}  // namespace

// "s-1vcpu-1gb" splits into "1vcpu" and "1gb" and passes, as does "s-1vcpu-1gb-25gb".
// "s-1vcpu-1gb-amd" fails because its third part doesn't end in "gb", and a fourth part fails
// whatever it says.
bool is_small_size(std::string_view slug) {
  if (slug.size() < 2 || !slug.starts_with("s-")) return false;
  const auto parts = split_dashes(slug.substr(2));
  std::string_view cpu = parts[0];
  if (cpu.size() < 4 || !cpu.ends_with("vcpu")) return false;
  while (cpu.ends_with("vcpu")) cpu.remove_suffix(4);
  if (!is_u32_number(cpu)) return false;
  if (parts.size() < 2) return false;
  const std::string_view memory = parts[1];
  if (memory.size() < 2 || !(memory.ends_with("gb") || memory.ends_with("mb"))) return false;
  if (parts.size() == 2) return true;
  return parts.size() == 3 && parts[2].size() >= 2 && parts[2].ends_with("gb");
}

std::string size_label(const Size& s) {
  const std::string memory =
      s.memory < 1024 ? fmt::format("{} MB", s.memory) : fmt::format("{} GB", s.memory / 1024);
  const std::string cpus = s.vcpus == 1 ? std::string("1 CPU") : fmt::format("{} CPUs", s.vcpus);
  // Transfer is converted by 1000, unlike memory with its 1024: 0.5 shows as "500 GB", 1 as "1 TB"
  // and 1.5 as "1.5 TB".
  const std::string transfer = s.transfer >= 1 ? fmt::format("{} TB", shortest(s.transfer))
                                               : fmt::format("{} GB", shortest(std::round(s.transfer * 1000)));
  return fmt::format("{} memory, {}, {} GB disk, {} transfer", memory, cpus, s.disk, transfer);
}

// The pointers lead into `regions`, so that vector must outlive the result and stay unchanged
// while it is used.
std::vector<const Region*> regions_for_size(const std::vector<Region>& regions, const Size* size,
                                            std::string_view slug) {
  std::vector<const Region*> out;
  for (const auto& r : regions) {
    if (!r.available) continue;
    if (size != nullptr && std::find(size->regions.begin(), size->regions.end(), r.slug) == size->regions.end()) {
      continue;
    }
    if (!r.sizes.empty() && std::find(r.sizes.begin(), r.sizes.end(), slug) == r.sizes.end()) continue;
    out.push_back(&r);
  }
  return out;
}

Result<DropletOffer, HostError> check_token(std::string_view pasted) {
  const std::string_view token = text::trim_white_space(pasted);
  if (token.empty()) return HostError("Paste your DigitalOcean token first.");
  if (has_white_space(token)) {
    return HostError("That doesn't look like a token: it has spaces in it.")
        .with_advice(fmt::format("Copy just the token (it starts with {}).", kTokenPrefix));
  }
  Client client(token);
  auto listed = list_sizes(client);
  if (!listed) return advice_for_error(listed.error());
  std::vector<Size> sizes;
  for (auto& s : listed.value()) {
    if (s.available && is_small_size(s.slug)) sizes.push_back(std::move(s));
  }
  // The slug breaks ties in price, so the order doesn't depend on the listing and entries with the
  // same price and slug end up side by side.
  std::stable_sort(sizes.begin(), sizes.end(), [](const Size& a, const Size& b) {
    const auto ka = total_order_key(a.price_monthly), kb = total_order_key(b.price_monthly);
    if (ka != kb) return ka < kb;
    return a.slug < b.slug;
  });
  // std::unique drops only neighbours, so it relies on the sort above. It runs before the cut to
  // four so that a repeat doesn't take the place of another size.
  sizes.erase(std::unique(sizes.begin(), sizes.end(), [](const Size& a, const Size& b) { return a.slug == b.slug; }),
              sizes.end());
  if (sizes.size() > 4) sizes.resize(4);
  if (sizes.empty()) return HostError("DigitalOcean didn't offer any small servers to this account.");

  auto regions = list_regions(client);
  if (!regions) return advice_for_error(regions.error());
  DropletOffer offer;
  offer.sizes = std::move(sizes);
  offer.regions = std::move(regions).value();
  if (auto account = get_account(client)) offer.account = std::move(account).value();
  if (offer.account && offer.account->status == "locked") {
    return HostError(fmt::format("Your DigitalOcean account is locked: {}", offer.account->status_message))
        .with_advice("Sort it out with DigitalOcean (often a payment method is missing), then try again.");
  }
  return offer;
}

}  // namespace tovra::host::digitalocean
