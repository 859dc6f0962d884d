/*
 * Answers a repeated login, a late bug report and an unknown operation with bad_request, and a
 * ping with its own value, using no connection state.
 */
#include "server/hub/ops_session.h"

namespace tovra::conn {

Outcome handle(ConnContext&, req::Login&) { return bad_request("already logged in"); }

Outcome handle(ConnContext&, req::Ping& r) { return Event{ev::Pong{r.t}}; }

Outcome handle(ConnContext&, req::ReportBug&) { return bad_request("send bug reports instead of logging in"); }

Outcome handle(ConnContext&, req::Unknown&) {
  return bad_request("This server is older than your app and can't do that yet.");
}

}  // namespace tovra::conn
