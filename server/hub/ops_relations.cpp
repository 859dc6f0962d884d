/*
 * Stores how two members stand to each other as directed rows, and opens direct-message channels.
 * A request is an Asked row from the asker, a friendship is a Friends row each way, and a block is
 * a Blocked row from the blocker. The relation arms write first and end in notified_ok, which
 * reads both directions back, so the events show what was stored. OpenDm stands apart: it replies
 * with the channel itself and tells the other person only when the channel is new.
 */
#include "server/hub/ops_relations.h"

#include <algorithm>

#include "server/hub/permissions.h"

namespace tovra::conn {
namespace {

using db::StoredRelation;

// Call this after the writes: the states it sends are read at that moment.
Outcome notified_ok(ConnContext& ctx, std::string_view other) {
  notify_relation(ctx, other);
  return Event{ev::Ok{}};
}

// Turns a pending request into a friendship: the asked rows go, a friends row
// each way comes.
Check befriend(ConnContext& ctx, const std::string& other) {
  db::Db& db = ctx.hub->db();
  if (auto st = db.delete_relation(ctx.user_id, other, {StoredRelation::Asked}); !st) return store_error(st.error());
  if (auto st = db.add_relation(ctx.user_id, other, StoredRelation::Friends); !st) return store_error(st.error());
  if (auto st = db.add_relation(other, ctx.user_id, StoredRelation::Friends); !st) return store_error(st.error());
  return std::nullopt;
}

}  // namespace

// The two directions are read separately because they can differ: after one member asks, the
// other's state is Incoming while the asker's is not. Each side is sent only its own view.
void notify_relation(ConnContext& ctx, std::string_view other) {
  db::Db& db = ctx.hub->db();
  const RelationState mine = db.relation_between(ctx.user_id, other);
  const RelationState theirs = db.relation_between(other, ctx.user_id);
  ctx.hub->send_to_user(ctx.user_id, Event{ev::RelationUpdated{std::string(other), mine}});
  ctx.hub->send_to_user(other, Event{ev::RelationUpdated{ctx.user_id, theirs}});
}

// Returns a copy, so the result stays valid when the list passed in is a temporary, as in OpenDm.
std::optional<Dm> find_dm(const std::vector<Dm>& dms, std::int64_t channel_id) {
  auto it = std::find_if(dms.begin(), dms.end(), [&](const Dm& d) { return d.id == channel_id; });
  if (it == dms.end()) return std::nullopt;
  return *it;
}

Outcome handle(ConnContext& ctx, req::FriendRequest& r) {
  if (auto e = require_valid_user_id(r.user_id)) return *e;
  if (auto e = require_other_member(ctx, r.user_id)) return *e;
  db::Db& db = ctx.hub->db();
  // With 199 requests waiting one more is let through; with 200 it is refused.
  if (db.count_outgoing_friend_requests(ctx.user_id) >= kMaxOutgoingFriendRequests)
    return bad_request("You have a lot of friend requests waiting already.");
  if (db.blocked_either_way(ctx.user_id, r.user_id))
    return Refusal{ErrorCode::Forbidden, "You can't add this person as a friend."};
  const RelationState state = db.relation_between(ctx.user_id, r.user_id);
  // When the other person has already asked, asking back accepts their request at once. With no
  // relation an Asked row is added. In the remaining states nothing is written, so repeating a
  // request only sends the current states again.
  if (state == RelationKind::Incoming) {
    if (auto e = befriend(ctx, r.user_id)) return *e;
  } else if (!state) {
    if (auto st = db.add_relation(ctx.user_id, r.user_id, StoredRelation::Asked); !st) return store_error(st.error());
  }
  return notified_ok(ctx, r.user_id);
}

Outcome handle(ConnContext& ctx, req::FriendAccept& r) {
  if (auto e = require_valid_user_id(r.user_id)) return *e;
  // The incoming request is the caller's proof of consent: without this test anyone could make
  // themselves a friend of any member.
  if (ctx.hub->db().relation_between(ctx.user_id, r.user_id) != RelationKind::Incoming)
    return bad_request("There's no friend request from them.");
  if (auto e = befriend(ctx, r.user_id)) return *e;
  return notified_ok(ctx, r.user_id);
}

Outcome handle(ConnContext& ctx, req::FriendRemove& r) {
  if (auto e = require_valid_user_id(r.user_id)) return *e;
  // Naming both kinds lets one arm withdraw a request or end a friendship. Blocked is left out, so
  // removing a friend never lifts a block.
  if (auto st = ctx.hub->db().delete_relation(ctx.user_id, r.user_id, {StoredRelation::Asked, StoredRelation::Friends});
      !st)
    return store_error(st.error());
  return notified_ok(ctx, r.user_id);
}

Outcome handle(ConnContext& ctx, req::Block& r) {
  if (auto e = require_valid_user_id(r.user_id)) return *e;
  if (r.user_id == ctx.user_id) return bad_request("You can't block yourself.");
  db::Db& db = ctx.hub->db();
  // Requests and friendships go before the block is added. Blocked isn't in the list, so a block
  // the other person holds stays. There is no membership test, so a banned or departed user can be
  // blocked too.
  if (auto st = db.delete_relation(ctx.user_id, r.user_id, {StoredRelation::Asked, StoredRelation::Friends}); !st)
    return store_error(st.error());
  if (auto st = db.add_relation(ctx.user_id, r.user_id, StoredRelation::Blocked); !st) return store_error(st.error());
  return notified_ok(ctx, r.user_id);
}

Outcome handle(ConnContext& ctx, req::Unblock& r) {
  if (auto e = require_valid_user_id(r.user_id)) return *e;
  // Only the block is dealt with here; a friendship that Block removed doesn't come back.
  if (auto st = ctx.hub->db().unblock(ctx.user_id, r.user_id); !st) return store_error(st.error());
  return notified_ok(ctx, r.user_id);
}

Outcome handle(ConnContext& ctx, req::OpenDm& r) {
  if (auto e = require_valid_user_id(r.user_id)) return *e;
  if (r.user_id == ctx.user_id) return bad_request("you can't message yourself");
  db::Db& db = ctx.hub->db();
  auto row = db.get_user(r.user_id);
  if (!row || row->banned) return Refusal{ErrorCode::NotFound, "They aren't a member of this server."};
  if (db.blocked_either_way(ctx.user_id, r.user_id))
    return Refusal{ErrorCode::Forbidden, "You can't message this person."};
  auto opened = db.open_dm(ctx.user_id, r.user_id);
  if (!opened) return store_error(opened.error());
  // The peer named in a Dm depends on the receiver: the other person gets the caller's id, the
  // caller gets theirs. Opening an existing channel again sends the other person nothing.
  if (opened->created)
    ctx.hub->send_to_user(r.user_id, Event{ev::DmOpened{Dm{opened->channel_id, ctx.user_id, std::nullopt, std::nullopt}}});
  Dm dm{opened->channel_id, r.user_id, std::nullopt, std::nullopt};
  // A channel that existed before may hold messages, so its last message and sender are filled in
  // from the caller's list; otherwise both stay empty.
  if (auto known = find_dm(db.list_dms(ctx.user_id), opened->channel_id)) {
    dm.last_message = known->last_message;
    dm.last_from = known->last_from;
  }
  return Event{ev::DmOpened{std::move(dm)}};
}

}  // namespace tovra::conn
