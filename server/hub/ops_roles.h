#pragma once
// Roles: create, change (with moving one place up or down), delete, give to
// members, and the owner's promotion of members to admin. Nobody acts on a
// role at or above their own highest role; every change reaches everyone.
#include "server/hub/dispatch.h"

namespace tovra::conn {

inline constexpr std::size_t kMaxRoles = 100;

Outcome handle(ConnContext& ctx, req::CreateRole& r);
Outcome handle(ConnContext& ctx, req::UpdateRole& r);
Outcome handle(ConnContext& ctx, req::DeleteRole& r);
Outcome handle(ConnContext& ctx, req::SetMemberRoles& r);
Outcome handle(ConnContext& ctx, req::SetRole& r);

}  // namespace tovra::conn
