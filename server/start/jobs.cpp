/*
 * Creates invites and gathers a community's links by working on the store directly. make_invite
 * opens the identity and store itself, while community_links goes through open_community and so
 * also gets the first-start defaults. Both take the port from the command line, since no socket is
 * bound here.
 */
#include "server/start/jobs.h"

#include <algorithm>

#include "proto/crypto/now.h"
#include "proto/text.h"
#include "server/rules/hub_utils.h"
#include "server/start/community.h"
#include "server/start/local_address.h"
#include "server/start/sys_files.h"

namespace tovra::lib {
namespace {

// An empty stored value counts as no host, so the caller moves on to its next choice.
std::optional<std::string> remembered_public_host(db::Db& db) {
  auto v = db.get_meta("public_host");
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::string fallback_host(db::Db& db) {
  if (auto h = remembered_public_host(db)) return *h;
  if (auto a = local_address()) return *a;
  return "127.0.0.1";
}

std::string link(const std::string& host, std::uint16_t port, std::optional<std::string> code,
                 const ServerIdentity& id) {
  return invite_link_text(host, port, std::move(code), id);
}

// Expiry is an absolute time in milliseconds: now plus 604,800,000, which is 7 days of 86,400,000.
db::NewInvite owner_invite() {
  return {"owner-" + random_code(hub::kOwnerInviteCodeLength), 1,
          static_cast<std::int64_t>(control::now_ms()) + kOwnerInviteLifetimeMs, MemberRole::Owner};
}

Status insert(db::Db& db, const db::NewInvite& inv) {
  return db.create_invite(inv.code, "server", inv.max_uses, inv.expires_at, inv.grants_role);
}

}  // namespace

Result<std::string> make_invite(const cli::Cli& cli, bool owner, std::optional<std::uint32_t> uses,
                                std::optional<std::uint64_t> hours) {
  const std::filesystem::path dir = cli.data;
  if (auto s = sys::create_private_dirs(dir); !s) return s.error();
  auto identity = load_or_create_identity(dir);
  if (!identity) return identity.error();
  auto db = db::Db::open(dir / kDatabaseFile);
  if (!db) return db.error();

  db::NewInvite inv;
  if (owner) {
    inv = owner_invite();
  } else {
    inv.code = random_code(hub::kInviteCodeLength);
    inv.max_uses = uses;
    if (hours) {
      // Capping comes before the conversion and the multiplication, so a huge request can't
      // overflow: at most 87,600 * 3,600,000 = 315,360,000,000 ms are added. 24 hours add
      // 86,400,000.
      const auto capped = static_cast<std::int64_t>(std::min(*hours, kMaxInviteHours));
      inv.expires_at = static_cast<std::int64_t>(control::now_ms()) + capped * kHourMs;
    }
    inv.grants_role = MemberRole::Member;
  }
  if (auto s = insert(*db, inv); !s) return s.error();

  std::string host;
  // A blank host is treated like a missing one; trimming serves only this test.
  if (cli.public_host && !text::trim_white_space(*cli.public_host).empty())
    host = *cli.public_host;
  else
    host = fallback_host(*db);
  return link(host, cli.bind.port, inv.code, *identity);
}

Result<CommunityLinks> community_links(const cli::Cli& cli) {
  auto setup = open_community(cli.data, cli.public_host, cli.name);
  if (!setup) return setup.error();
  db::Db& db = setup->db;
  // A host given on this command line was already stored by open_community, so the lookup finds
  // it.
  const std::string host = fallback_host(db);

  std::optional<std::string> owner_code = db.find_usable_invite(MemberRole::Owner);
  // Reached when the earlier owner invite is used up or expired. A new one is made only if the
  // owner check succeeds and finds nobody; a failed check is returned as an error, not read as "no
  // owner".
  if (!owner_code) {
    auto has_owner = db.has_owner();
    if (!has_owner) return has_owner.error();
    if (!*has_owner) {
      db::NewInvite inv = owner_invite();
      if (auto s = insert(db, inv); !s) return s.error();
      owner_code = inv.code;
    }
  }

  CommunityLinks out;
  out.name = db.get_meta("name").value_or("");
  if (owner_code) out.owner_link = link(host, cli.bind.port, owner_code, setup->identity);
  out.invite_link = link(host, cli.bind.port, db.get_meta("default_invite").value_or(""), setup->identity);
  return out;
}

// All three lines are present even when a value is empty; without an owner link the second is just
// "TOVRA_OWNER_LINK=".
std::string links_output(const CommunityLinks& links) {
  return "TOVRA_NAME=" + links.name + "\nTOVRA_OWNER_LINK=" + links.owner_link +
         "\nTOVRA_INVITE_LINK=" + links.invite_link + "\n";
}

}  // namespace tovra::lib
