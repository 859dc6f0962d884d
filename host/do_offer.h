#pragma once
// Checking a pasted DigitalOcean token and turning the account's sizes and
// regions into the wizard's offer: at most four small standard sizes,
// cheapest first, and every region. check_token blocks its worker thread;
// is_small_size, size_label and regions_for_size are pure and cheap (the
// interface calls them while drawing). The token is never kept or logged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/do_records.h"
#include "host/job.h"
#include "proto/result.h"

namespace tovra::host::digitalocean {

struct DropletOffer {
  std::vector<Size> sizes;      // one to four, in offer order
  std::vector<Region> regions;  // as the listing gave them
  std::optional<Account> account;  // absent when it couldn't be read
};

// Trims the text, refuses an empty one or one with white space inside
// (before any request), then reads sizes, regions and the account, one
// after another. Failures: the sentences of the check, or advice_for_error
// of a failed listing. A failed account read is no failure.
Result<DropletOffer, HostError> check_token(std::string_view pasted);

// "s-{n}vcpu-{memory}gb|mb" with an optional "-{disk}gb".
bool is_small_size(std::string_view slug);

// "1 GB memory, 1 CPU, 25 GB disk, 1 TB transfer".
std::string size_label(const Size& size);

// The available regions of the list that can take the size: listed in the
// size's regions (when a size is given) and offering the slug (or listing
// no sizes at all).
std::vector<const Region*> regions_for_size(const std::vector<Region>& regions, const Size* size,
                                            std::string_view slug);

}  // namespace tovra::host::digitalocean
