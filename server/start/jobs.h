#pragma once
// The one-shot jobs of tovra-server: invite, owner-invite and links. Each
// works on the data folder directly, on the calling thread, and may run
// while a server serves the same folder (the store's locking keeps the two
// consistent; a new invite works at once).
#include <cstdint>
#include <optional>
#include <string>

#include "proto/result.h"
#include "server/start/cli.h"

namespace tovra::lib {

inline constexpr std::uint64_t kMaxInviteHours = 87'600;  // ten years
inline constexpr std::int64_t kHourMs = 3'600'000;

// Makes one invite and gives its link. The folder, identity and store are
// created when missing, but no first-start defaults are written, no invites
// pruned and `--public-host` is not remembered.
// Member invite (owner false): 10 symbols, `uses` as the use limit (none:
// unlimited), expiring min(hours, 87600) hours from now (none: never).
// Owner invite: "owner-" and 16 symbols, one use, one week.
// Link host: `--public-host` as written unless empty or white space only,
// else the remembered public host, else the local address, else 127.0.0.1;
// port: that of `--bind`.
// Errors: the system's error for the folder, the identity's and the store's.
Result<std::string> make_invite(const cli::Cli& cli, bool owner, std::optional<std::uint32_t> uses,
                                std::optional<std::uint64_t> hours);

struct CommunityLinks {
  std::string name;
  std::string owner_link;  // empty once the community has an owner
  std::string invite_link;
};

// Opens (and when new, sets up) the community and gives its name, the owner
// link and the invite link. The owner link is that of the oldest usable
// owner invite; while the community has no owner and no such invite, a new
// one is made. Link host: the remembered public host, else the local
// address, else 127.0.0.1; port: that of `--bind`.
// Errors: those of open_community; a failed owner check or invite insert.
Result<CommunityLinks> community_links(const cli::Cli& cli);

// The three lines `links` prints: TOVRA_NAME=, TOVRA_OWNER_LINK= and
// TOVRA_INVITE_LINK=, each ending in a line feed.
std::string links_output(const CommunityLinks& links);

}  // namespace tovra::lib
