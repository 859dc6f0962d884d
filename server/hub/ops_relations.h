#pragma once
// Relations between two members (friend requests, friendships, blocks) and
// direct-message channels. Relation events go to the two people involved.
#include <optional>
#include <string_view>
#include <vector>

#include "server/hub/dispatch.h"

namespace tovra::conn {

// Open outgoing friend requests one member may have.
inline constexpr std::uint64_t kMaxOutgoingFriendRequests = 200;

// `relation_updated` to every session of the caller (the caller's state
// towards `other`) and to every session of `other` (theirs towards the
// caller).
void notify_relation(ConnContext& ctx, std::string_view other);

// The DM of that channel id in `dms`, or none.
std::optional<Dm> find_dm(const std::vector<Dm>& dms, std::int64_t channel_id);

Outcome handle(ConnContext& ctx, req::FriendRequest& r);
Outcome handle(ConnContext& ctx, req::FriendAccept& r);
Outcome handle(ConnContext& ctx, req::FriendRemove& r);
Outcome handle(ConnContext& ctx, req::Block& r);
Outcome handle(ConnContext& ctx, req::Unblock& r);
Outcome handle(ConnContext& ctx, req::OpenDm& r);

}  // namespace tovra::conn
