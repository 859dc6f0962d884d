// Invite codes: creation, the usable tests, redemption and the start-up
// clean-up.
#include "server/store/db_inner.h"
#include "server/store/sql.h"

namespace tovra::db {

namespace {

// An unknown stored value falls to the lowest role, so a 7 in the column grants plain membership
// and nothing more.
MemberRole grant_from_stored(std::int64_t v) {
  if (v == 2) return MemberRole::Owner;
  if (v == 1) return MemberRole::Admin;
  return MemberRole::Member;
}

// Usable at ?2 = now. Redemption tests expiry with "earlier than now"
// instead, so an invite expiring this very millisecond is still redeemed.
#define TOVRA_USABLE "(max_uses IS NULL OR uses < max_uses) AND (expires_at IS NULL OR expires_at > ?2)"

}  // namespace

// An empty max_uses is stored as NULL and means no limit; an empty expires_at means the invite
// does not run out. The role's numeric value is stored as it is, so it must agree with what
// grant_from_stored reads back.
Status Db::create_invite(std::string_view code, std::string_view created_by, std::optional<std::uint32_t> max_uses,
                         std::optional<std::int64_t> expires_at, MemberRole grants_role) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  if (auto r = sql::exec(h.conn(),
                         "INSERT INTO invites(code, created_by, created_at, max_uses, uses, expires_at, grants_role) "
                         "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)",
                         code, created_by, now, max_uses, expires_at, static_cast<std::int64_t>(grants_role));
      !r) {
    return r.error();
  }
  return {};
}

// The shared condition expects now as the second parameter, so the statement's own value has to be
// bound first. A failed count gives 0.
std::int64_t Db::count_live_invites_by(std::string_view created_by) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  return sql::single_i64(h.conn(), "SELECT COUNT(*) FROM invites WHERE created_by = ?1 AND " TOVRA_USABLE, created_by, now)
      .value_or(0);
}

// Only looks: no use is counted. An unknown code, an invite no longer usable and a failed read all
// give an empty result.
std::optional<MemberRole> Db::invite_grants_role(std::string_view code) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  auto v = sql::single_i64(h.conn(), "SELECT grants_role FROM invites WHERE code = ?1 AND " TOVRA_USABLE, code, now);
  if (!v) return std::nullopt;
  return grant_from_stored(*v);
}

// Checks the invite in order to name the problem, then takes one use. Expiry is tested first, so
// an invite that is both expired and used up is reported as expired.
Result<Redemption> Db::redeem_invite(std::string_view code) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  sqlite3* c = h.conn();
  MemberRole role = MemberRole::Member;
  {
    auto st = sql::Statement::prepare(c, "SELECT max_uses, uses, expires_at, grants_role FROM invites WHERE code = ?1");
    if (!st || !st->bind(code)) return Redemption(InviteProblem::Missing);
    auto more = st->step();
    if (!more || !*more) return Redemption(InviteProblem::Missing);
    sql::Row r = st->row();
    auto max_uses = r.opt_i64(0);
    auto uses = r.i64(1);
    auto expires_at = r.opt_i64(2);
    role = grant_from_stored(r.i64(3));
    if (!r.ok()) return Redemption(InviteProblem::Missing);
    if (expires_at && *expires_at < now) return Redemption(InviteProblem::Expired);
    // With max_uses 3, an invite at 2 uses passes and the update below brings it to 3; the next
    // call stops here.
    if (max_uses && uses >= *max_uses) return Redemption(InviteProblem::UsedUp);
  }
  // The use is counted only while one is left, in the same statement that
  // checks it: a second process on the file cannot slip a use in between.
  auto counted = sql::exec(c, "UPDATE invites SET uses = uses + 1 WHERE code = ?1 AND (max_uses IS NULL OR uses < max_uses)", code);
  if (!counted) return counted.error();
  // No row changed although the checks passed: the last use was taken, or the invite deleted, in
  // between. Both are reported as used up.
  if (*counted == 0) return Redemption(InviteProblem::UsedUp);
  return Redemption(role);
}

// Picks the oldest invite that grants exactly this role and is still usable; no use is counted.
std::optional<std::string> Db::find_usable_invite(MemberRole grants_role) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  auto st = sql::Statement::prepare(
      h.conn(), "SELECT code FROM invites WHERE grants_role = ?1 AND " TOVRA_USABLE " ORDER BY created_at LIMIT 1");
  if (!st || !st->bind(static_cast<std::int64_t>(grants_role), now)) return std::nullopt;
  auto codes = sql::collect<std::string>(*st, [](sql::Row& r) { return r.text(0); });
  if (codes.empty()) return std::nullopt;
  return codes.front();
}

// Deletes expired invites and, once an owner who is not banned exists, owner invites without an
// expiry. Owner invites with an expiry are left to run out, and used-up invites stay in the table.
Status Db::prune_invites() {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  sqlite3* c = h.conn();
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  // The same strict comparison as in redeem_invite: an invite expiring exactly now can still be
  // redeemed, so it is not deleted yet.
  if (auto r = sql::exec(c, "DELETE FROM invites WHERE expires_at IS NOT NULL AND expires_at < ?1", now); !r) {
    return r.error();
  }
  // A failed count keeps the owner invites: no owner is assumed.
  auto owners = sql::single_i64(c, "SELECT COUNT(*) FROM users WHERE role = 2 AND banned = 0");
  if (owners && *owners > 0) {
    if (auto r = sql::exec(c, "DELETE FROM invites WHERE grants_role = 2 AND expires_at IS NULL"); !r) return r.error();
  }
  return tx->commit();
}

#undef TOVRA_USABLE

}  // namespace tovra::db
