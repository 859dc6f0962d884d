#pragma once
// Opening a community: its data folder, TLS identity and store, with the
// first-start defaults written into a new one.
#include <filesystem>
#include <optional>
#include <string>

#include "proto/result.h"
#include "server/start/identity.h"
#include "server/store/db.h"

namespace tovra::lib {

inline constexpr const char* kDatabaseFile = "tovra.db";
inline constexpr const char* kDefaultCommunityName = "My Tovra Server";
inline constexpr std::size_t kCommunityNameMaxChars = 48;
inline constexpr std::int64_t kOwnerInviteLifetimeMs = 604'800'000;  // one week

// An open community, owned by the caller; the run hands the store and the
// fingerprint to the hub.
struct CommunitySetup {
  ServerIdentity identity;
  std::filesystem::path data_dir;
  db::Db db;
};

// Opens the community in `data_dir`:
//  1. creates the folder and missing parents (mode 0700) and sets the
//     folder's own mode to 0700 (a failure of that is ignored);
//  2. loads or makes the TLS identity;
//  3. opens the store "tovra.db";
//  4. a new community (meta "initialized" unset) gets, in one transaction,
//     its name (`name` cleaned to 48 characters, else "My Tovra Server"), an
//     empty description, the channels general and links-and-clips (text)
//     and Lounge and Gaming (voice), a permanent 10-symbol member invite
//     (meta "default_invite") and a one-use "owner-" invite valid one week;
//  5. prunes expired invites (and owner invites without expiry once there
//     is an owner);
//  6. remembers `public_host`, trimmed of Unicode white space, as meta
//     "public_host" (the empty text forgets it).
// Errors: "creating {folder}: {cause}"; the identity's and the store's
// errors, among them a failed read of "initialized" (never taken for a new
// community). Aborts with "operating system RNG unavailable" when there is
// no random source. Thread: the calling thread, before any server task.
Result<CommunitySetup> open_community(const std::filesystem::path& data_dir,
                                      const std::optional<std::string>& public_host,
                                      const std::optional<std::string>& name);

// Steps 4 to 6 on an already open store (open_community calls it).
Status set_up_community(db::Db& db, const std::optional<std::string>& public_host,
                        const std::optional<std::string>& name);

// A random invite code of `symbols` symbols (32 random bytes drawn).
std::string random_code(std::size_t symbols);

// The text of an invite link to this server: host, port (left out when
// 7766), code ("-" when absent) and the first 9 fingerprint bytes.
std::string invite_link_text(const std::string& host, std::uint16_t port, std::optional<std::string> code,
                             const ServerIdentity& identity);

// The community name a first start stores for `--name`.
std::string community_name(const std::optional<std::string>& name);

}  // namespace tovra::lib
