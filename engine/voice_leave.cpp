// The ways out of a call (leaving, being removed, losing the connection),
// the way back in after a loss, the own mute and deafen state, and the
// route the sessions' voice updates take to the call.
#include <spdlog/spdlog.h>

#include "engine/call/frame_registry.h"
#include "engine/call_media.h"
#include "engine/engine.h"
#include "engine/engine_log.h"

namespace tovra {
namespace call {

// Takes the call by value, already out of the slot, so nothing here needs the call lock. end_call
// and call_lost pass false for `send_leave`, as there the membership is already gone; a join that
// gives up sends its own leave.
void teardown_media(CallMedia call, bool send_leave, lib::BlockingJobs& jobs) {
  if (send_leave) call.session_handle.send(req::VoiceLeave{});
  // The packet tasks and the voice-event task.
  call.receive.reset();
  if (call.events) {
    // Closed before the wake-up: voice_events then sees the closed queue and ends instead of going
    // back to sleep.
    call.events->close_receiving();
    call.events->wake().notify();
  }
  // Stopping capture, encoders and decoders may block: not on this thread.
  if (call.camera || call.screen || call.screen_sound || !call.receivers.empty()) {
    struct Held {
      std::unique_ptr<LocalTrack> camera, screen;
      std::unique_ptr<ScreenSound> sound;
      std::map<TrackKey, std::shared_ptr<Receiver>> receivers;
    };
    auto held = std::make_shared<Held>(
        Held{std::move(call.camera), std::move(call.screen), std::move(call.screen_sound), std::move(call.receivers)});
    jobs.run("tovra-teardown", [held] {
      // Reset by name so that the stopping happens inside the job, whoever drops the last
      // reference to `held`.
      held->sound.reset();
      held->screen.reset();
      held->camera.reset();
      held->receivers.clear();
    });
  }
  if (call.audio) {
    call.audio->stop();
    call.audio.reset();
  }
  // Sinks still held by producer threads seal nothing more; the secrets go now.
  if (call.keys) call.keys->end();
}

}  // namespace call

namespace {

void clear_route(EngineShared& engine) {
  auto route = engine.voice_route.lock();
  route->reset();
}

// Emptied in one step under the lock, so when a leave and a loss meet, one of them gets the call
// and the other nothing. The caller tears it down with the lock released.
std::optional<call::CallMedia> take_call(EngineShared& engine) {
  auto media = engine.call.lock();
  return std::exchange(*media, std::nullopt);
}

}  // namespace

void Engine::leave_voice() {
  // A join still waiting for its reply is overtaken: it leaves the room again.
  ++shared_->voice_generation;
  {
    auto st = shared_->state.write();
    // Otherwise check_rejoin could bring the member back after leaving on purpose.
    st->rejoin.reset();
  }
  if (auto call = take_call(*shared_)) call::teardown_media(std::move(*call), true, shared_->jobs);
  clear_route(*shared_);
  call::clear_remote_frames(*shared_->frames);
  {
    // Done without a call too, as a join still waiting for its reply may have set only its target.
    auto st = shared_->state.write();
    st->voice.reset();
    st->voice_target.reset();
  }
  shared_->repaint();
}

void EngineShared::end_call(std::string text) {
  // Without a call there is no notice and the view stays as it is; only the route goes.
  if (auto call = take_call(*this)) {
    call::teardown_media(std::move(*call), false, jobs);
    call::clear_remote_frames(*frames);
    auto st = state.write();
    st->voice.reset();
    st->voice_target.reset();
    st->push_notice(std::move(text), false);
  }
  clear_route(*this);
  repaint();
}

void EngineShared::call_lost() {
  if (auto call = take_call(*this)) {
    call::teardown_media(std::move(*call), false, jobs);
    call::clear_remote_frames(*frames);
    std::optional<std::string> source;
    {
      auto held = screen_source.lock();
      source = *held;
    }
    auto st = state.write();
    st->voice_target.reset();
    // A loss without a view leaves nothing to go back to. The source is kept only if the screen
    // was on: with just the camera on, the entry holds camera true and no source.
    if (auto view = std::exchange(st->voice, std::nullopt)) {
      st->rejoin = state::PendingRejoin{view->server, view->screen_on ? source : std::nullopt,
                                        std::chrono::steady_clock::now(), view->channel_id, view->camera_on};
    }
  }
  clear_route(*this);
  repaint();
}

// Carries self_voice, which the caller sets beforehand, to the config, the audio, the server and
// the view, taking their locks one after the other. The config keeps the flags as set, while the
// others count deafened as muted: with muted=false, deafened=true the call is muted, yet
// undeafening brings back an open microphone.
void EngineShared::apply_self_voice() {
  SelfVoice voice;
  {
    auto held = self_voice.lock();
    voice = *held;
  }
  const bool mute = voice.muted || voice.deafened;
  {
    auto cfg = config.lock();
    if (!cfg->self_voice || cfg->self_voice->muted != voice.muted ||
        cfg->self_voice->deafened != voice.deafened) {
      cfg->self_voice = voice;
      lib::save_config(*this, *cfg);
    }
  }
  {
    auto media = call.lock();
    if (*media) {
      if ((*media)->audio) {
        (*media)->audio->shared->muted = mute;
        (*media)->audio->shared->deafened = voice.deafened;
      }
      (*media)->session_handle.send(req::VoiceState{mute, voice.deafened});
    }
  }
  {
    auto st = state.write();
    if (st->voice) {
      st->voice->self_mute = mute;
      st->voice->self_deaf = voice.deafened;
    }
  }
  repaint();
}

// Without a route, or for another server, the update is dropped. Pushing under the route's lock
// means that once a route is cleared, its queue gets nothing more from here.
void EngineShared::forward_to_call(const std::string& key, VoiceUpdate update) {
  auto route = voice_route.lock();
  if (*route && (*route)->server == key) (void)(*route)->queue->push(std::move(update));
}

namespace lib {

asio::awaitable<void> rejoin_voice(std::shared_ptr<EngineShared> engine, std::string server,
                                   std::int64_t channel_id, bool camera, std::optional<std::string> screen_source,
                                   std::chrono::steady_clock::time_point lost_at) {
  auto& e = *engine;
  bool known = false;
  {
    auto st = e.state.read();
    if (const auto* s = st->find_server(server))
      known = std::any_of(s->channels.begin(), s->channels.end(), [&](const Channel& c) { return c.id == channel_id; });
  }
  call::JoinOutcome outcome{call::JoinOutcome::Kind::Failed, "the channel is gone"};
  // Uses the current generation without raising it, so a leave or a new join during the wait
  // overtakes this one.
  if (known) outcome = co_await call::join_voice(engine, server, channel_id, e.voice_generation.load());
  {
    auto st = e.state.write();
    // lost_at names the loss: a second one during the wait has stored its own entry, which must
    // stay.
    if (st->rejoin && st->rejoin->lost_at == lost_at) st->rejoin.reset();
    if (outcome.kind == call::JoinOutcome::Kind::Failed)
      st->push_notice("Couldn't get back into voice: " + outcome.error, true);
  }
  if (outcome.kind == call::JoinOutcome::Kind::Failed) {
    bool running = false;
    {
      auto media = e.call.lock();
      running = media->has_value();
    }
    if (!running) clear_route(e);
  } else if (outcome.kind == call::JoinOutcome::Kind::Joined) {
    if (camera) start_camera(engine);
    if (screen_source) start_screen_share(engine, *screen_source);
  }
  e.repaint();
}

}  // namespace lib

namespace server {

void check_rejoin(std::shared_ptr<EngineShared> engine, const std::string& key) {
  std::optional<state::PendingRejoin> due;
  {
    auto st = engine->state.write();
    if (!st->rejoin || st->rejoin->server != key || st->voice) return;
    const auto now = std::chrono::steady_clock::now();
    // A loss 60 s ago is tried again, one 200 s ago is forgotten, and exactly 180 s still counts.
    // A loss time later than `now` is taken as age zero.
    const auto age = st->rejoin->lost_at > now ? std::chrono::steady_clock::duration::zero() : now - st->rejoin->lost_at;
    if (age <= std::chrono::seconds(180))
      due = st->rejoin;  // the rejoin task clears it
    else
      st->rejoin.reset();
  }
  if (due)
    asio::co_spawn(engine->executor,
                   lib::rejoin_voice(engine, due->server, due->channel_id, due->camera, due->screen_source,
                                     due->lost_at),
                   asio::detached);
}

}  // namespace server
}  // namespace tovra
