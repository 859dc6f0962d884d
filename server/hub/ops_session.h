#pragma once
// Session arms: a repeated login, ping, a bug report after login, and
// operations this server does not know.
#include "server/hub/dispatch.h"

namespace tovra::conn {

// (bad_request, "already logged in"); the session stays logged in.
Outcome handle(ConnContext& ctx, req::Login& r);
// pong with the same `t`.
Outcome handle(ConnContext& ctx, req::Ping& r);
// (bad_request, "send bug reports instead of logging in").
Outcome handle(ConnContext& ctx, req::ReportBug& r);
// (bad_request, "This server is older than your app and can't do that yet.").
Outcome handle(ConnContext& ctx, req::Unknown& r);

}  // namespace tovra::conn
