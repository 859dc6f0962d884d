// The membership step of a login (Hub::login) with its two throttles: the
// wrong-invite table per address and the community-wide join bucket.
#include <variant>

#include "proto/enum_names.h"
#include "server/hub/hub.h"
#include "server/hub/log_text.h"

namespace tovra::hub {
namespace {

// Counted from the first wrong invite in a window: an address may miss ten times, and its next
// attempt is refused until 600 seconds after that first miss.
constexpr std::uint32_t kWrongInviteLimit = 10;
constexpr auto kWrongInviteWindow = std::chrono::seconds(600);
// A threshold for sweeping, not a hard cap: passing it drops only entries whose window is over, so
// the table can still grow while the others are current.
constexpr std::size_t kWrongInviteTableMax = 100'000;
constexpr double kJoinCapacity = 30;
// One token every 30 seconds, so an empty bucket needs 900 seconds to reach its capacity of 30.
constexpr double kJoinPerSecond = 120.0 / 3600.0;

Refusal invite_refusal(db::InviteProblem problem) {
  switch (problem) {
    case db::InviteProblem::Expired: return {ErrorCode::InviteInvalid, "That invite has expired."};
    case db::InviteProblem::UsedUp: return {ErrorCode::InviteInvalid, "That invite has already been used."};
    case db::InviteProblem::Missing: break;
  }
  return {ErrorCode::InviteInvalid, "That invite doesn't exist."};
}

}  // namespace

// The window is fixed, not sliding. An attempt refused here returns from join before
// record_wrong_invite, so retrying while blocked does not lengthen the block. An expired entry is
// erased on the way.
bool Hub::wrong_invites_blocked(const IpAddress& remote) {
  std::lock_guard lock(throttle_mu_);
  auto it = wrong_invites_.find(remote);
  if (it == wrong_invites_.end()) return false;
  if (now() - it->second.first >= kWrongInviteWindow) {
    wrong_invites_.erase(it);
    return false;
  }
  return it->second.count >= kWrongInviteLimit;
}

void Hub::record_wrong_invite(const IpAddress& remote) {
  std::lock_guard lock(throttle_mu_);
  const MonoTime t = now();
  if (wrong_invites_.size() > kWrongInviteTableMax)
    std::erase_if(wrong_invites_, [&](const auto& e) { return t - e.second.first >= kWrongInviteWindow; });
  // An existing entry is left as it is; a new one starts at count 0 with its window opening now,
  // so the branch below brings it to 1.
  auto [it, fresh] = wrong_invites_.try_emplace(remote, WrongInvites{0, t});
  if (t - it->second.first < kWrongInviteWindow) {
    it->second.count += 1;
  } else {
    it->second.count = 1;
    it->second.first = t;
  }
}

// Refills by elapsed time on each call instead of by a timer. With 0.4 tokens left and 30 seconds
// gone, the bucket holds 1.4; this join takes one and leaves 0.4. A refusal takes nothing and
// keeps the fraction.
bool Hub::take_join_token() {
  std::lock_guard lock(throttle_mu_);
  const MonoTime t = now();
  // The bucket is created full, so the first 30 joins can come in one burst.
  if (!join_) join_ = JoinBucket{kJoinCapacity, t};
  if (t > join_->last)
    join_->tokens =
        std::min(kJoinCapacity, join_->tokens + std::chrono::duration<double>(t - join_->last).count() * kJoinPerSecond);
  join_->last = t;
  if (join_->tokens < 1) return false;
  join_->tokens -= 1;
  return true;
}

void Hub::give_back_join_token() {
  std::lock_guard lock(throttle_mu_);
  if (join_) join_->tokens = std::min(kJoinCapacity, join_->tokens + 1);
}

std::optional<Refusal> Hub::join(const std::string& user_id, const std::string& name, const std::string& code,
                                 const IpAddress& remote) {
  if (wrong_invites_blocked(remote))
    return Refusal{ErrorCode::RateLimited, "Too many wrong invite links from your address. Try again in a few minutes."};

  // The join token is taken before the invite is redeemed, so that a join
  // refused by the bucket does not use up a one-use invite; it is given back
  // when the redemption fails. An unusable code goes straight to the
  // redemption, which names what is wrong with it.
  bool holds_token = false;
  // Owner invites skip the bucket, so a rush of joins cannot keep an owner out.
  if (auto peek = db_.invite_grants_role(code); peek && *peek != MemberRole::Owner) {
    if (!take_join_token())
      return Refusal{ErrorCode::RateLimited, "Lots of people are joining right now. Try again in a few minutes."};
    holds_token = true;
  }

  auto redeemed = db_.redeem_invite(code);
  if (!redeemed || std::holds_alternative<db::InviteProblem>(*redeemed)) {
    if (holds_token) give_back_join_token();
    record_wrong_invite(remote);
    return invite_refusal(redeemed ? std::get<db::InviteProblem>(*redeemed) : db::InviteProblem::Missing);
  }
  const MemberRole role = std::get<MemberRole>(*redeemed);
  // The role that counts is the one redeemed, not the one peeked at: if it turned out to be Owner,
  // the token taken above is returned.
  if (role == MemberRole::Owner && holds_token) {
    give_back_join_token();
  } else if (role != MemberRole::Owner && !holds_token && !take_join_token()) {
    // The invite changed between the look and the redemption.
    return Refusal{ErrorCode::RateLimited, "Lots of people are joining right now. Try again in a few minutes."};
  }

  // Two layers of result: an error means the store failed, while a stored false means the user is
  // banned.
  auto stored = db_.upsert_member(user_id, name, role);
  if (!stored) return Refusal{ErrorCode::Internal, db::outermost_message(stored.error())};
  if (!*stored) return Refusal{ErrorCode::Banned, "You are banned from this server."};
  if (const auto& log = hub_log())
    log->info("new member joined uid={} name=\"{}\" role={}", user_id, log_text(name), json::enum_name(role));
  return std::nullopt;
}

std::optional<Refusal> Hub::login(const std::string& user_id, const std::string& name,
                                  const std::optional<std::string>& invite, const IpAddress& remote) {
  auto row = db_.get_user(user_id);
  if (!row) {
    if (!invite) return Refusal{ErrorCode::InviteInvalid, "You need an invite link to join this server."};
    return join(user_id, name, *invite, remote);
  }
  if (row->banned) return Refusal{ErrorCode::Banned, "You are banned from this server."};

  (void)db_.rename_user(user_id, name);  // a failed rename does not stop the login
  if (invite) {
    auto grants = db_.invite_grants_role(*invite);
    // Compares the numeric order of MemberRole, so its values must rise with rank. An invite that
    // would not raise the member's role is not redeemed, which leaves a one-use invite for someone
    // else.
    if (grants && static_cast<int>(*grants) > static_cast<int>(row->role)) {
      auto redeemed = db_.redeem_invite(*invite);
      if (redeemed && std::holds_alternative<MemberRole>(*redeemed)) {
        const MemberRole role = std::get<MemberRole>(*redeemed);
        // Checked again with the redeemed role, since the invite may have changed after the peek;
        // a member is not moved to a lower role than the one read above.
        if (static_cast<int>(role) > static_cast<int>(row->role)) (void)db_.set_user_role(user_id, role);
      }
    }
  }
  return std::nullopt;
}

}  // namespace tovra::hub
