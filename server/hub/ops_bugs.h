#pragma once
// The owner's side of the bug inbox: the list, a report's status and the
// switch that turns collecting on. (Reports themselves arrive before login,
// through Hub::receive_bug_report.)
#include "server/hub/dispatch.h"

namespace tovra::conn {

// Newest reports the owner's list shows.
inline constexpr std::int64_t kBugListLimit = 500;

Outcome handle(ConnContext& ctx, req::ListBugs& r);
Outcome handle(ConnContext& ctx, req::SetBugStatus& r);
Outcome handle(ConnContext& ctx, req::SetBugReports& r);

}  // namespace tovra::conn
