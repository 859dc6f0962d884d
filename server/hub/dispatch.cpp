/*
 * Routes a request to its handler and prices it for the request bucket. std::visit picks the
 * handler by the variant's active alternative, so a new arm needs no change here. The two
 * functions are independent: dispatch itself takes no tokens.
 */
#include "server/hub/dispatch.h"

#include <variant>

#include "server/hub/operations.h"

namespace tovra::conn {
namespace {

// An operation without an arm yet. Overload resolution prefers every arm
// declared in operations.h over this template.
template <class R>
Outcome handle(ConnContext&, R&) {
  return Refusal{ErrorCode::Internal, "This server can't do that yet."};
}

}  // namespace

Outcome dispatch(ConnContext& ctx, Request&& request) {
  // The request is visited as an lvalue, so an arm gets a mutable reference and may move fields
  // out of it. The caller must not rely on its contents afterwards.
  return std::visit([&](auto& r) -> Outcome { return handle(ctx, r); }, request);
}

double request_cost(const Request& request) {
  // The request's type fixes the cost, except for E2eeKeys, where each key adds a sixteenth
  // without rounding: 40 keys cost 1 + 2.5 = 3.5.
  return std::visit(
      [](const auto& r) -> double {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, req::CreateChannel> || std::is_same_v<T, req::CreateInvite> ||
                      std::is_same_v<T, req::UpdateProfile> || std::is_same_v<T, req::UpdateServer> ||
                      std::is_same_v<T, req::CreateRole> || std::is_same_v<T, req::SetAvatar> ||
                      std::is_same_v<T, req::AddEmoji> || std::is_same_v<T, req::FriendRequest> ||
                      std::is_same_v<T, req::Block> || std::is_same_v<T, req::SetServerIcon> ||
                      std::is_same_v<T, req::SetGiphyKey> || std::is_same_v<T, req::OpenDm>)
          return 4;
        else if constexpr (std::is_same_v<T, req::FetchHistory>)
          return 3;
        else if constexpr (std::is_same_v<T, req::Typing> || std::is_same_v<T, req::VoiceState> ||
                           std::is_same_v<T, req::Ping>)
          return 0.5;
        else if constexpr (std::is_same_v<T, req::E2eeKeys>)
          return 1 + static_cast<double>(r.keys.size()) / 16;
        else
          return 1;
      },
      request);
}

}  // namespace tovra::conn
