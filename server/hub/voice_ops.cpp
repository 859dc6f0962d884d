/*
 * Turns each voice or media request of a connection into one hub call made for the session in the
 * context, and turns the hub's answer into the reply: an event on success, otherwise the refusal.
 */
#include "server/hub/voice_ops.h"

#include "server/hub/voice_rooms.h"

namespace tovra::conn {
namespace {

// An empty optional means the hub refused nothing, so it becomes a plain ok.
Outcome ok_or(std::optional<Refusal> refusal) {
  if (refusal) return std::move(*refusal);
  return Event{ev::Ok{}};
}

}  // namespace

Outcome handle(ConnContext& ctx, req::VoiceJoin& r) {
  auto ready = hub::voice_join(*ctx.hub, ctx.session, r.channel_id, r.e2ee_pub, r.e2ee_sig, r.self_mute, r.self_deaf);
  if (!ready) return ready.error();
  return Event{std::move(ready).value()};
}

Outcome handle(ConnContext& ctx, req::VoiceLeave&) {
  hub::voice_leave(*ctx.hub, ctx.session);
  return Event{ev::Ok{}};
}

Outcome handle(ConnContext& ctx, req::VoiceState& r) {
  return ok_or(hub::set_voice_state(*ctx.hub, ctx.session, r.self_mute, r.self_deaf));
}

Outcome handle(ConnContext& ctx, req::Publish& r) { return ok_or(hub::publish(*ctx.hub, ctx.session, r.track)); }

Outcome handle(ConnContext& ctx, req::Unpublish& r) { return ok_or(hub::unpublish(*ctx.hub, ctx.session, r.track)); }

Outcome handle(ConnContext& ctx, req::Subscribe& r) {
  // The caller's session goes first, then the one named in the request; the last flag is all that
  // differs from Unsubscribe.
  return ok_or(hub::subscribe(*ctx.hub, ctx.session, r.session, r.track, true));
}

Outcome handle(ConnContext& ctx, req::Unsubscribe& r) {
  return ok_or(hub::subscribe(*ctx.hub, ctx.session, r.session, r.track, false));
}

Outcome handle(ConnContext& ctx, req::RequestKeyframe& r) {
  return ok_or(hub::request_keyframe(*ctx.hub, ctx.session, r.session, r.track));
}

Outcome handle(ConnContext& ctx, req::E2eeKeys& r) {
  // Checked before the hub is called, so an oversized request has no effect there: 256 keys pass,
  // 257 are refused.
  if (r.keys.size() > hub::kMaxWrappedKeys) return bad_request("too many keys");
  return ok_or(hub::send_e2ee_keys(*ctx.hub, ctx.session, r.epoch, r.keys));
}

}  // namespace tovra::conn
