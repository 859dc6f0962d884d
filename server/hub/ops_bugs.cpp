/*
 * Lets the server's owner read bug reports, set a report's status and switch collecting on or off.
 * Each handler compares the caller's role with Owner before it touches the database. The two
 * writes go on to broadcast_server_updated only after the store succeeds, so a refused or failed
 * change announces nothing.
 */
#include "server/hub/ops_bugs.h"

#include "server/hub/permissions.h"

namespace tovra::conn {

Outcome handle(ConnContext& ctx, req::ListBugs&) {
  if (my_role(ctx) != MemberRole::Owner)
    return Refusal{ErrorCode::Forbidden, "Only the server's owner can read bug reports."};
  return Event{ev::Bugs{ctx.hub->db().list_bug_reports(kBugListLimit)}};
}

Outcome handle(ConnContext& ctx, req::SetBugStatus& r) {
  if (my_role(ctx) != MemberRole::Owner)
    return Refusal{ErrorCode::Forbidden, "Only the server's owner can approve bug reports."};
  auto found = ctx.hub->db().set_bug_status(r.id, r.status);
  if (!found) return store_error(found.error());
  // The outer result carries a store failure, the inner value whether a report had that id.
  if (!*found) return Refusal{ErrorCode::NotFound, "That report is gone."};
  broadcast_server_updated(*ctx.hub);
  return Event{ev::Ok{}};
}

Outcome handle(ConnContext& ctx, req::SetBugReports& r) {
  if (my_role(ctx) != MemberRole::Owner) return Refusal{ErrorCode::Forbidden, "Only the server's owner can do that."};
  // Off is stored as an empty string, not as "0".
  if (auto st = ctx.hub->db().set_meta("bug_reports", r.on ? "1" : ""); !st) return store_error(st.error());
  broadcast_server_updated(*ctx.hub);
  return Event{ev::Ok{}};
}

}  // namespace tovra::conn
