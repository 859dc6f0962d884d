#pragma once
// Member arms: a member's own name and picture, and removing others by kick
// (they may come back with an invite) or ban (for good). A removal tells the
// removed person first and closes their connections a moment later.
#include <asio.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "server/hub/dispatch.h"

namespace tovra::conn {

inline constexpr const char* kKickedNotice = "You were kicked from this server.";
inline constexpr const char* kBannedNotice = "You were banned from this server.";
// The pause between the removal notice and the close, so the notice arrives.
inline constexpr std::chrono::milliseconds kRemovedCloseDelay{400};
inline constexpr std::uint64_t kRemovedCode = 4;
inline constexpr const char* kRemovedReason = "removed";

// The hub side of a removal, under the live lock: each of the target's
// sessions leaves its voice room, gets `kicked` {notice} and has its
// connection closed with (4, "removed") 400 ms later on `executor`; then
// `member_removed` goes to every session, the target's included.
void remove_member_live(hub::Hub& hub, std::string_view target, const std::string& notice,
                        const asio::any_io_executor& executor);

// The common body of kick and ban after the argument checks: permission,
// rank, store, hub.
Outcome remove_member(ConnContext& ctx, const std::string& target, bool ban);

Outcome handle(ConnContext& ctx, req::UpdateProfile& r);
Outcome handle(ConnContext& ctx, req::SetAvatar& r);
Outcome handle(ConnContext& ctx, req::Kick& r);
Outcome handle(ConnContext& ctx, req::Ban& r);

}  // namespace tovra::conn
