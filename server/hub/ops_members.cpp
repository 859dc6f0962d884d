/*
 * Changes a member's own name and picture, and removes other members. Profile changes are stored
 * first and then announced with the member's fresh record. Kick and ban share one path:
 * kick_or_ban checks the target, remove_member checks permission and rank and writes to the store,
 * and remove_member_live then deals with the live sessions. A removal that the store rejects
 * therefore disconnects nobody.
 */
#include "server/hub/ops_members.h"

#include <memory>

#include "server/hub/ops_channels.h"
#include "server/hub/permissions.h"
#include "server/rules/name_rules.h"

namespace tovra::conn {
namespace {

Outcome ok() { return Event{ev::Ok{}}; }

// Sends nothing when the hub finds no member with that id.
void announce_member(hub::Hub& hub, std::string_view user_id) {
  if (auto m = hub.member(user_id)) hub.broadcast(Event{ev::MemberUpserted{std::move(*m)}});
}

Outcome kick_or_ban(ConnContext& ctx, const std::string& target, bool ban) {
  if (target == ctx.user_id) return bad_request("you can't remove yourself");
  if (auto e = require_valid_user_id(target)) return *e;
  return remove_member(ctx, target, ban);
}

}  // namespace

void remove_member_live(hub::Hub& hub, std::string_view target, const std::string& notice,
                        const asio::any_io_executor& executor) {
  // Both frames are encoded once, before the live lock is taken, and reused for every recipient.
  const hub::Frame kicked = hub::encode_frame(0, Event{ev::Kicked{notice}});
  const hub::Frame removed = hub::encode_frame(0, Event{ev::MemberRemoved{std::string(target)}});
  hub.with_live([&](hub::LiveState& live) {
    for (const hub::UserConnection& c : hub::Hub::connections_of_user(live, target)) {
      hub.leave_voice_locked(live, c.session);
      c.client.send_frame(kicked);
      // Without an executor or a connection handle the session gets the notice but no timed close.
      if (executor && c.connection) {
        // The handler holds the timer's own shared pointer. Without it the timer would be
        // destroyed at the end of this block, which cancels the wait and runs the handler early;
        // since the error code is ignored, the connection would close before the delay.
        auto timer = std::make_shared<asio::steady_timer>(executor, kRemovedCloseDelay);
        timer->async_wait([timer, connection = c.connection](const std::error_code&) mutable {
          connection.close(kRemovedCode, kRemovedReason);
        });
      }
    }
    hub::Hub::broadcast_locked(live, removed);
  });
}

Outcome remove_member(ConnContext& ctx, const std::string& target, bool ban) {
  const Check allowed = ban ? require_permission(ctx, Permissions::BAN_MEMBERS, "ban members")
                            : require_permission(ctx, Permissions::KICK_MEMBERS, "kick members");
  if (allowed) return *allowed;
  // Equal ranks are refused too, so two members of the same role can't remove each other, even
  // with the permission.
  if (rank_of(*ctx.hub, target) >= rank_of(*ctx.hub, ctx.user_id))
    return Refusal{ErrorCode::Forbidden, "You can't remove someone with the same or a higher role."};
  if (auto st = ctx.hub->db().remove_member(target, ban); !st) {
    if (const auto& log = ctx.hub->conn_log()) log->warn("remove_user failed: {}", st.message());
    return store_error(st.error());
  }
  remove_member_live(*ctx.hub, target, ban ? kBannedNotice : kKickedNotice, ctx.executor);
  return ok();
}

Outcome handle(ConnContext& ctx, req::UpdateProfile& r) {
  auto name = control::clean_display_name(r.name);
  if (!name) return bad_request("Pick another name (not empty, not @everyone or @here).");
  if (auto st = ctx.hub->db().rename_user(ctx.user_id, *name); !st) return store_error(st.error());
  announce_member(*ctx.hub, ctx.user_id);
  return ok();
}

Outcome handle(ConnContext& ctx, req::SetAvatar& r) {
  db::Db& db = ctx.hub->db();
  if (r.file_id) {
    auto f = db.get_file(*r.file_id);
    if (!f || f->owner != ctx.user_id || f->kind != FileKind::Avatar) return bad_request("upload the picture first");
  }
  // The write itself returns the picture it replaced, so no separate read is needed. The outer
  // result is the store's success, the inner optional the old picture, if there was one.
  auto previous = db.set_avatar(ctx.user_id, r.file_id ? std::optional<std::string_view>(*r.file_id) : std::nullopt);
  if (!previous) return store_error(previous.error());
  if (auto gone = old_picture_if_changed(*previous, r.file_id)) drop_picture(*ctx.hub, *gone);
  announce_member(*ctx.hub, ctx.user_id);
  return ok();
}

Outcome handle(ConnContext& ctx, req::Kick& r) { return kick_or_ban(ctx, r.user_id, false); }
Outcome handle(ConnContext& ctx, req::Ban& r) { return kick_or_ban(ctx, r.user_id, true); }

}  // namespace tovra::conn
