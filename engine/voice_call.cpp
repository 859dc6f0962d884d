// Joining a voice channel and the running call's voice updates: the join's
// steps from the session to the installed call, the voice-event task, the
// membership changes and the status ticker.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/call/e2ee.h"
#include "engine/call/frame_registry.h"
#include "engine/call_media.h"
#include "engine/engine.h"
#include "engine/engine_log.h"

namespace tovra {
namespace call {
namespace {

std::shared_ptr<spdlog::logger> call_logger() { return lib::named_logger("tovra_engine::call"); }

SelfVoice read_self_voice(EngineShared& engine) {
  auto voice = engine.self_voice.lock();
  return *voice;
}

bool same(const SelfVoice& a, const SelfVoice& b) { return a.muted == b.muted && a.deafened == b.deafened; }

// Clears the route when it is still the one of `queue` (a leave may have
// cleared it, and nothing newer can have set it while this join holds the
// lane).
void clear_own_route(EngineShared& engine, const std::shared_ptr<VoiceQueue>& queue) {
  // Compared by queue, not by server name: a later join to the same server has the same name but
  // its own queue.
  auto route = engine.voice_route.lock();
  if (*route && (*route)->queue == queue) route->reset();
}

void send_rotation(const SessionHandle& session, e2ee::Rotation rotation) {
  if (!rotation.keys.empty()) session.send(req::E2eeKeys{rotation.epoch, std::move(rotation.keys)});
}

// The lane taken for the whole of one join, left on every way out.
struct LaneTurn {
  JoinLane& lane;
  ~LaneTurn() { lane.leave(); }
};

}  // namespace

CallLink CallMedia::link(const EngineShared& engine) const {
  CallLink l;
  l.connection = connection;
  l.keys = keys;
  l.counters = counters;
  l.traffic = engine.traffic;
  l.log = call_logger();
  return l;
}

// Joins run one at a time through the lane, and `generation` tells whether this one is still
// wanted. It is compared with the engine's counter before the request, after the reply and while
// the view and the slot are filled, because a leave or a newer join can raise the counter
// meanwhile. What is undone on the way out depends on how far the join got.
asio::awaitable<JoinOutcome> join_voice(std::shared_ptr<EngineShared> engine, std::string server,
                                        std::int64_t channel_id, std::uint64_t generation) {
  auto& e = *engine;
  co_await e.join_lane.enter();
  // Built only after enter() has finished, so leave() pairs with a lane really taken; the
  // destructor then covers each co_return below.
  LaneTurn turn{e.join_lane};
  auto current = [&] { return e.voice_generation.load() == generation; };
  auto failed = [](std::string text) { return JoinOutcome{JoinOutcome::Kind::Failed, std::move(text)}; };
  // A join that was overtaken before it asked for anything just ends.
  if (!current()) co_return JoinOutcome{JoinOutcome::Kind::Superseded, {}};

  // 1-2: the session and its live connection.
  auto session = Engine::session(e, server);
  if (!session) co_return failed("not connected to that server");
  auto connection = session->connection()->get();
  if (!connection) co_return failed("not connected to that server");

  // 3-5: the voice state asked for, new call keys, the signed session key.
  const SelfVoice asked = read_self_voice(e);
  auto keys = std::make_shared<SharedCallKeys>(crypto::random_key(e.identity, channel_id));
  const auto announced = e2ee::announce_session_key(*keys->lock());

  // 6-7: the route, then voice_join.
  auto queue = make_voice_queue(e.executor);
  {
    // The route must stand before the request goes out: forward_to_call drops updates that have no
    // route, and those arriving before the call is installed wait in this queue until voice_events
    // reads them.
    auto route = e.voice_route.lock();
    *route = VoiceRoute{server, queue};
  }
  // Deafened counts as muted for the server: muted=false, deafened=true is sent as true, true,
  // while self_voice keeps the two flags as set.
  const bool asked_mute = asked.muted || asked.deafened;
  auto reply = session->request(req::VoiceJoin{channel_id, announced.e2ee_pub, announced.e2ee_sig, asked_mute,
                                               asked.deafened});
  auto answer = co_await reply.wait();

  // 8: the reply.
  if (!answer) {
    clear_own_route(e, queue);
    co_return failed("connection lost");
  }
  if (auto* refused = std::get_if<ev::Error>(&*answer)) {
    clear_own_route(e, queue);
    co_return failed(refused->message);
  }
  auto* ready = std::get_if<ev::VoiceReady>(&*answer);
  if (!ready) {
    clear_own_route(e, queue);
    co_return failed("unexpected reply");
  }
  // Overtaken while waiting: out of the room again, nothing installed.
  auto abandon = [&] {
    // The server has already let this member in, so the leave has to be sent.
    session->send(req::VoiceLeave{});
    clear_own_route(e, queue);
    return JoinOutcome{JoinOutcome::Kind::Superseded, {}};
  };
  if (!current()) co_return abandon();

  // 9: the state this member left the room in, unless one is saved.
  if (ready->before) {
    bool saved = false;
    {
      auto cfg = e.config.lock();
      saved = cfg->self_voice.has_value();
    }
    if (!saved) {
      call_logger()->info("rejoining voice the way I left it muted={} deafened={}", ready->before->self_mute,
                          ready->before->self_deaf);
      {
        auto voice = e.self_voice.lock();
        *voice = SelfVoice{ready->before->self_mute, ready->before->self_deaf};
      }
      // This call is not in the slot yet, so apply_self_voice can't tell the server through it;
      // step 10 does. Asked unmuted but muted before: asked_mute is false, mute is now true, and
      // VoiceState goes out.
      e.apply_self_voice();
    }
  }
  // 10: a state changed since voice_join went out.
  const SelfVoice now_voice = read_self_voice(e);
  const bool mute = now_voice.muted || now_voice.deafened;
  if (mute != asked_mute || now_voice.deafened != asked.deafened)
    session->send(req::VoiceState{mute, now_voice.deafened});

  // 11: the own session, the participants' keys, the first call key.
  bool over_cap = false;
  {
    auto k = keys->lock();
    k->own_session = ready->session;
    for (const auto& p : ready->participants) {
      if (!peer_fits(*k, p.session)) {
        over_cap = true;
        continue;
      }
      e2ee::accept_peer_key(*k, p, call_logger().get());
    }
    send_rotation(*session, e2ee::rotate(*k, keys->now()));
  }
  if (over_cap) call_logger()->warn("more than {} others in the call; the rest are left out", kMaxCallPeers);

  // 12: the record.
  CallMedia call{.server = server, .session_handle = *session};
  call.events = queue;
  call.started_at = keys->now();
  call.connection = *connection;
  call.keys = keys;
  call.channel_id = channel_id;
  call.own_session = ready->session;
  call.join_number = ++e.join_numbers;
  call.engine = engine;
  call.last_rotation = keys->now();
  call.over_peer_cap_logged = over_cap;
  e.traffic->reset();

  // 13-15: audio, the packet tasks, the participants.
  start_audio(call, e, now_voice.muted, now_voice.deafened);
  {
    auto link = call.link(e);
    link.delivery = call_delivery(engine);
    call.receive = std::make_unique<CallReceiveTasks>(e.executor, std::move(link));
  }
  // Comes after start_audio, since the saved volumes are written only when call.audio is set. The
  // keys were already offered in step 11; this pass is there for the volumes and the camera
  // receivers.
  for (const auto& p : ready->participants) participants_changed(call, e, p);

  // 16: the view, unless overtaken meanwhile.
  const auto joined_at = std::chrono::steady_clock::now();
  {
    auto st = e.state.write();
    // Checked under the state lock: leave_voice raises the generation before it takes this lock to
    // clear the view, so a view written here just in time is still cleared by it.
    if (current()) {
      state::VoiceView view;
      view.server = server;
      if (auto k = keys->lock()) view.safety_code = safety_code_of(*k);
      view.joined_at = joined_at;
      view.channel_id = channel_id;
      view.session = ready->session;
      view.self_mute = mute;
      view.self_deaf = now_voice.deafened;
      st->voice = std::move(view);
    }
  }
  // 17: into the slot, unless overtaken meanwhile.
  std::optional<CallMedia> older;
  bool installed = false;
  {
    auto media = e.call.lock();
    // The same holds for the slot: a leave that raises the generation after this check finds the
    // call there and takes it. A leave between steps 16 and 17 is caught here, and the view just
    // written is undone below.
    if (current()) {
      older = std::exchange(*media, std::move(call));
      installed = true;
    }
  }
  if (older) teardown_media(std::move(*older), false, e.jobs);
  if (!installed) {
    {
      auto st = e.state.write();
      // joined_at marks the view as this join's own; a view set by a newer join stays.
      if (st->voice && st->voice->server == server && st->voice->session == ready->session &&
          st->voice->joined_at == joined_at)
        st->voice.reset();
    }
    // `call` was not moved from, as the exchange runs only when the call is installed. No leave is
    // sent from here because abandon() sends it.
    teardown_media(std::move(call), false, e.jobs);
    co_return abandon();
  }

  // 18: a toggle during the join is not lost.
  if (!same(read_self_voice(e), now_voice)) e.apply_self_voice();
  // 19-20: the voice updates waiting in the queue, the status.
  asio::co_spawn(e.executor, voice_events(engine, queue), asio::detached);
  // Both tasks start after the call is in the slot; they end at once when the slot's queue isn't
  // theirs.
  asio::co_spawn(e.executor, refresh_ticker(engine, queue), asio::detached);
  // 21.
  call_logger()->info("joined voice session={} channel_id={}", ready->session, channel_id);
  co_return JoinOutcome{};
}

// Handles the call's updates one at a time. The engine is held strongly only while an update is
// handled, so a task asleep on an empty queue doesn't keep it alive. Finding another call in the
// slot, or none, ends the task.
asio::awaitable<void> voice_events(std::weak_ptr<EngineShared> weak, std::shared_ptr<VoiceQueue> queue) {
  enum class After { Refresh, Removed, Lost };
  for (;;) {
    auto update = queue->try_pop();
    if (!update) {
      if (queue->receiver_closed() || queue->ended()) co_return;
      co_await queue->wake().wait();
      continue;
    }
    auto engine = weak.lock();
    if (!engine) co_return;
    auto& e = *engine;
    // Decided under the call lock but acted on after it: end_call and call_lost take the same lock
    // to empty the slot, so they can't be called from inside the visit.
    After after = After::Refresh;
    {
      auto media = e.call.lock();
      if (!*media || (*media)->events != queue) co_return;
      CallMedia& call = **media;
      std::visit(
          [&](auto& u) {
            using T = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<T, VoiceUpdate::Upserted>) {
              participants_changed(call, e, u.participant);
            } else if constexpr (std::is_same_v<T, VoiceUpdate::Removed>) {
              if (u.session == call.own_session)
                after = After::Removed;
              else
                peer_left(call, e, u.session);
            } else if constexpr (std::is_same_v<T, VoiceUpdate::KeyframeRequested>) {
              auto& track = u.track == 1 ? call.camera : call.screen;
              if (track) track->request_keyframe();
            } else if constexpr (std::is_same_v<T, VoiceUpdate::E2eeKey>) {
              auto k = call.keys->lock();
              if (k && !e2ee::accept_wrapped_key(*k, u.from, u.epoch, u.nonce, u.ct, call.keys->now()))
                call_logger()->debug("couldn't use an E2EE key from={} epoch={}", u.from, u.epoch);
            } else {
              // Whatever is not named above counts as a lost connection, so a new kind of update
              // needs its own branch.
              after = After::Lost;
            }
          },
          update->value);
    }
    if (after == After::Removed) {
      e.end_call("You left the voice channel.");
      co_return;
    }
    if (after == After::Lost) {
      e.call_lost();
      co_return;
    }
    e.refresh_call_status();
  }
}

namespace {
std::atomic<int> tickers{0};
}  // namespace

int refresh_tickers() { return tickers.load(); }

asio::awaitable<void> refresh_ticker(std::weak_ptr<EngineShared> weak, std::shared_ptr<VoiceQueue> call_queue) {
  ++tickers;
  // Lowers the count on each way out, also when the coroutine is destroyed while it sleeps.
  struct Done {
    ~Done() { --tickers; }
  } done;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      auto engine = weak.lock();
      if (!engine) co_return;
      {
        auto media = engine->call.lock();
        if (!*media || (*media)->events != call_queue) co_return;
      }
      engine->refresh_call_status();
    }
    // Late ticks fire at once: the schedule is kept, not restarted.
    next += std::chrono::milliseconds(120);
    // Ticks are due at 0, 120 and 240 ms; if the second ends at 260, the third runs at once and
    // the fourth is still due at 360.
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// A session already known fits even in a full call, so its later updates still get through; only a
// new one needs a free place.
bool peer_fits(const crypto::CallKeys& keys, std::uint32_t session) {
  return keys.peers.contains(session) || keys.peers.size() < kMaxCallPeers;
}

namespace {

// The rotation armed by rotate_for_membership, at the end of its delay, if
// the same call still runs.
asio::awaitable<void> rotate_later(std::weak_ptr<EngineShared> weak, std::shared_ptr<VoiceQueue> queue,
                                   std::chrono::nanoseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  auto engine = weak.lock();
  if (!engine) co_return;
  std::optional<e2ee::Rotation> rotation;
  std::optional<SessionHandle> session;
  {
    auto media = engine->call.lock();
    // The queue identifies the call: after the wait the slot may be empty or hold another one,
    // whose keys must be left alone.
    if (!*media || (*media)->events != queue) co_return;
    CallMedia& call = **media;
    // Cleared before the keys are looked at, so the next membership change can arm again.
    call.rotation_armed = false;
    auto k = call.keys->lock();
    if (!k) co_return;
    call.last_rotation = call.keys->now();
    // Made from the peers known now, so joins and leaves during the wait are covered by this one
    // rotation.
    rotation = e2ee::rotate(*k, call.last_rotation);
    session = call.session_handle;
  }
  send_rotation(*session, std::move(*rotation));
}

}  // namespace

// Spaces membership rotations by kSwitchDelay: a change after a quiet time rotates at once, later
// ones share a single rotation at the end of the delay. If a quarter of the delay has passed, the
// armed one waits the other three quarters. A call in the slot must be locked by the caller, since
// rotate_later changes the same fields.
void rotate_for_membership(CallMedia& call) {
  if (call.rotation_armed) return;  // the armed rotation covers this change too
  const MonoTime now = call.keys->now();
  const auto since = now - call.last_rotation;
  // Without a queue rotate_later couldn't recognise the call, so the rotation is made now whatever
  // the time.
  if (since >= e2ee::kSwitchDelay || !call.events) {
    std::optional<e2ee::Rotation> rotation;
    {
      auto k = call.keys->lock();
      if (!k) return;
      rotation = e2ee::rotate(*k, now);
    }
    call.last_rotation = now;
    send_rotation(call.session_handle, std::move(*rotation));
    return;
  }
  auto engine = call.engine.lock();
  // Returns before the flag is set; otherwise it would stay armed with no task to clear it.
  if (!engine) return;
  call.rotation_armed = true;
  asio::co_spawn(engine->executor, rotate_later(call.engine, call.events, e2ee::kSwitchDelay - since),
                 asio::detached);
}

// Brings the call in line with what one participant now publishes. The key comes first because the
// camera below is watched only once that key is found verified.
void participants_changed(CallMedia& call, EngineShared& engine, const VoiceParticipant& p) {
  if (p.session == call.own_session || p.channel_id != call.channel_id) return;
  bool verified = false;
  {
    bool changed = false;
    {
      auto k = call.keys->lock();
      if (!k) return;
      if (!peer_fits(*k, p.session)) {
        if (!call.over_peer_cap_logged) {
          call.over_peer_cap_logged = true;
          call_logger()->warn("more than {} others in the call; the rest are left out", kMaxCallPeers);
        }
        return;
      }
      changed = e2ee::accept_peer_key(*k, p, call_logger().get());
      auto peer = k->peers.find(p.session);
      verified = peer != k->peers.end() && peer->second.verified;
    }
    // Done after the keys' lock is released, because rotate_for_membership takes it again.
    if (changed) rotate_for_membership(call);
  }
  if (call.audio) {
    auto cfg = engine.config.lock();
    std::lock_guard mixer(call.audio->mixer->mu);
    // Saved volumes go by user id, the mixer's by session; without a saved one the mixer's entry
    // stays as it is. A saved 5.0 becomes 3.0, a negative one 0.
    if (auto it = cfg->user_volumes.find(p.user_id); it != cfg->user_volumes.end())
      call.audio->mixer->mixer.voice_volumes[p.session] = std::clamp(it->second, 0.0f, 3.0f);
    if (auto it = cfg->stream_volumes.find(p.user_id); it != cfg->stream_volumes.end())
      call.audio->mixer->mixer.stream_volumes[p.session] = std::clamp(it->second, 0.0f, 3.0f);
  }
  auto publishes = [&](TrackKind kind) {
    return std::any_of(p.tracks.begin(), p.tracks.end(), [&](const TrackInfo& t) { return t.kind == kind; });
  };
  // Cameras are watched without asking, but only of a participant whose
  // key is verified (no one else's frames can open); a camera that went
  // away loses its subscription and receiver (nothing to unsubscribe from).
  const TrackKey camera{p.session, 1};
  if (publishes(TrackKind::Camera) && verified) {
    if (!call.subscribed.contains(camera)) add_receiver(call, engine, p.session, 1);
  } else {
    // Erased in its own statement, with the receiver on the left of ||, so both erasures run
    // whatever the other finds. A camera still published by someone not verified comes here too.
    const bool had = call.subscribed.erase(camera) > 0;
    if (call.receivers.erase(camera) > 0 || had) remove_remote_frame(*engine.frames, p.session, 1);
  }
  // Screens only on request; one that ended takes its picture and sound.
  const TrackKey screen{p.session, 2};
  // Added rather than joined with ||, so both containers are cleared: a subscription without a
  // receiver gives 1 + 0 and still takes the branch.
  if (!publishes(TrackKind::Screen) && (call.subscribed.erase(screen) + call.receivers.erase(screen)) > 0) {
    call.wanted.erase(screen);
    remove_remote_frame(*engine.frames, p.session, 2);
    stop_stream_sound(call.audio, p.session);
  }
}

void peer_left(CallMedia& call, EngineShared& engine, std::uint32_t session) {
  bool known = false;
  {
    auto k = call.keys->lock();
    known = k && e2ee::remove_peer(*k, session);
  }
  // New keys are made so that the one who left can't open what comes next; a session that was not
  // among the peers needs no rotation.
  if (known) rotate_for_membership(call);
  std::erase_if(call.receivers, [&](const auto& r) { return r.first.first == session; });
  std::erase_if(call.subscribed, [&](const TrackKey& k) { return k.first == session; });
  std::erase_if(call.wanted, [&](const TrackKey& k) { return k.first == session; });
  if (call.audio) {
    std::lock_guard lock(call.audio->mixer->mu);
    auto& mixer = call.audio->mixer->mixer;
    std::erase_if(mixer.streams, [&](const auto& s) { return s.first.first == session; });
    mixer.voice_volumes.erase(session);
    mixer.stream_volumes.erase(session);
  }
  remove_peer_frames(*engine.frames, session);
}

}  // namespace call

namespace lib {

asio::awaitable<void> join_voice_task(std::string server, std::shared_ptr<EngineShared> engine,
                                      std::int64_t channel_id, std::uint64_t generation) {
  auto outcome = co_await call::join_voice(engine, server, channel_id, generation);
  if (outcome.kind == call::JoinOutcome::Kind::Failed) {
    {
      auto st = engine->state.write();
      st->push_notice("Couldn't join voice: " + outcome.error, true);
      // A newer join has set its own target, which a late failure of this one must not clear.
      if (engine->voice_generation.load() == generation) st->voice_target.reset();
    }
    bool running = false;
    {
      auto media = engine->call.lock();
      running = media->has_value();
    }
    if (!running) {
      auto route = engine->voice_route.lock();
      route->reset();
    }
  }
  engine->repaint();
}

}  // namespace lib

void Engine::join_voice(std::string_view server, std::int64_t channel_id) {
  {
    auto st = shared_->state.read();
    if (st->voice && st->voice->server == server && st->voice->channel_id == channel_id) return;
  }
  leave_voice();
  stop_mic_test();
  // Taken after leave_voice, which raises the counter as well; a number taken before it would be
  // overtaken at once.
  const std::uint64_t generation = ++shared_->voice_generation;
  shared_->state.write()->voice_target = std::pair(std::string(server), channel_id);
  asio::co_spawn(shared_->executor, lib::join_voice_task(std::string(server), shared_, channel_id, generation),
                 asio::detached);
}

}  // namespace tovra
