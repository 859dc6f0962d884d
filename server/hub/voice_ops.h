#pragma once
// Dispatcher arms of the voice and media requests (see voice_rooms.h for
// what each does and refuses).
#include "server/hub/dispatch.h"

namespace tovra::conn {

// voice_ready, or the join's refusal.
Outcome handle(ConnContext& ctx, req::VoiceJoin& r);
// ok, always.
Outcome handle(ConnContext& ctx, req::VoiceLeave& r);
Outcome handle(ConnContext& ctx, req::VoiceState& r);
Outcome handle(ConnContext& ctx, req::Publish& r);
Outcome handle(ConnContext& ctx, req::Unpublish& r);
Outcome handle(ConnContext& ctx, req::Subscribe& r);
Outcome handle(ConnContext& ctx, req::Unsubscribe& r);
Outcome handle(ConnContext& ctx, req::RequestKeyframe& r);
// (bad_request, "too many keys") for more than 256 keys.
Outcome handle(ConnContext& ctx, req::E2eeKeys& r);

}  // namespace tovra::conn
