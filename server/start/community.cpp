/*
 * Turns a data folder into an open community and builds the texts its links need. open_community
 * creates the folder, then loads the identity, then opens the store, and passes that store to
 * set_up_community; the first step that fails ends the opening with its error. The identity, path
 * and store are finally moved into one CommunitySetup that the caller owns.
 */
#include "server/start/community.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>

#include "proto/crypto/bytes.h"
#include "proto/invite_link.h"
#include "proto/text.h"
#include "proto/text_clean.h"
#include "proto/crypto/now.h"
#include "server/rules/hub_utils.h"
#include "server/start/log.h"
#include "server/start/sys_files.h"

namespace tovra::lib {

std::string random_code(std::size_t symbols) {
  std::array<std::uint8_t, 32> bytes{};
  crypto::fill_random(bytes);
  return hub::code_from_bytes(bytes, symbols);
}

std::string invite_link_text(const std::string& host, std::uint16_t port, std::optional<std::string> code,
                             const ServerIdentity& identity) {
  InviteLink l;
  l.host = host;
  l.port = port;
  l.code = std::move(code);
  l.fingerprint = identity.fingerprint;
  l.fp_len = 32;
  return invite::format(l);
}

// An absent name and one that clean_text rejects both end in the default, so a bad name never
// stops the opening.
std::string community_name(const std::optional<std::string>& name) {
  if (name) {
    if (auto cleaned = control::clean_text(*name, kCommunityNameMaxChars)) return *cleaned;
  }
  return kDefaultCommunityName;
}

Status set_up_community(db::Db& db, const std::optional<std::string>& public_host,
                        const std::optional<std::string>& name) {
  // The defaults, random codes included, are built on every opening; `*created` tells whether this
  // call made the community.
  db::NewCommunity fresh;
  fresh.name = community_name(name);
  fresh.channels = {{"general", 0}, {"links-and-clips", 0}, {"Lounge", 1}, {"Gaming", 1}};
  // The two empty values are the use limit and the expiry: this invite has neither.
  fresh.default_invite = {random_code(hub::kInviteCodeLength), std::nullopt, std::nullopt, MemberRole::Member};
  fresh.owner_invite = {"owner-" + random_code(hub::kOwnerInviteCodeLength), 1,
                        static_cast<std::int64_t>(control::now_ms()) + kOwnerInviteLifetimeMs,
                        MemberRole::Owner};
  auto created = db.initialize_community(fresh);
  if (!created) return created.error();
  if (*created) server_log()->info("created a new community: {}", fresh.name);

  if (auto s = db.prune_invites(); !s) return s;
  // Without a host the stored one stays as it was; an empty text overwrites it, and readers of the
  // value treat that as none.
  if (public_host) {
    if (auto s = db.set_meta("public_host", text::trim_white_space(*public_host)); !s) return s;
  }
  return {};
}

Result<CommunitySetup> open_community(const std::filesystem::path& data_dir,
                                      const std::optional<std::string>& public_host,
                                      const std::optional<std::string>& name) {
  if (auto s = sys::create_private_dirs(data_dir); !s)
    return make_error(fmt::format("creating {}: {}", data_dir.string(), s.message()));
  ::chmod(data_dir.c_str(), 0700);  // an existing folder may have been wider

  // The identity files are written inside the folder, so it has to exist by now.
  auto identity = load_or_create_identity(data_dir);
  if (!identity) return identity.error();
  auto db = db::Db::open(data_dir / kDatabaseFile);
  if (!db) return db.error();
  if (auto s = set_up_community(*db, public_host, name); !s) return s.error();
  return CommunitySetup{std::move(*identity), data_dir, std::move(*db)};
}

}  // namespace tovra::lib
