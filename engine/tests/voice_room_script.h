#pragma once
// A scripted server with one voice room, for the call cases a real server
// can't be made to show on demand: it records every request, answers
// voice_join with voice_ready (its `before` and participants chosen by the
// test, held back on request) and pushes the events the test queues.
#include <deque>
#include <mutex>
#include <set>

#include "engine/call/e2ee.h"
#include "scripted_server.h"

namespace tovra::enginetest {

inline constexpr std::int64_t kTextChannel = 1;
inline constexpr std::int64_t kRoomA = 5;
inline constexpr std::int64_t kRoomB = 6;

struct VoiceRoomScript {
  std::mutex mu;  // guards everything below
  std::vector<Request> requests;         // after the login, in arrival order
  std::deque<std::pair<std::uint64_t, Event>> outbox;  // (re, event) to send
  std::optional<SelfVoiceState> before;  // voice_ready's
  std::vector<VoiceParticipant> others;  // voice_ready's participants
  bool hold = false;                     // keep voice_ready replies back
  std::vector<std::pair<std::uint64_t, Event>> held;
  std::uint32_t next_session = 10;
  std::set<std::uint32_t> in_room;  // this member's sessions not left

  void push(Event ev) {
    std::lock_guard l(mu);
    outbox.emplace_back(0, std::move(ev));
  }
  void set_hold(bool on) {
    std::lock_guard l(mu);
    hold = on;
    if (!on) {
      for (auto& h : held) outbox.push_back(std::move(h));
      held.clear();
    }
  }
  template <class T>
  std::vector<T> sent() {
    std::lock_guard l(mu);
    std::vector<T> out;
    for (const auto& r : requests)
      if (auto* x = std::get_if<T>(&r)) out.push_back(*x);
    return out;
  }
  // The voice_join (J), voice_leave (L) and voice_state (S) requests in order.
  std::string voice_trace() {
    std::lock_guard l(mu);
    std::string out;
    for (const auto& r : requests) {
      if (std::holds_alternative<req::VoiceJoin>(r)) out += 'J';
      if (std::holds_alternative<req::VoiceLeave>(r)) out += 'L';
      if (std::holds_alternative<req::VoiceState>(r)) out += 'S';
    }
    return out;
  }
  std::size_t room_size() {
    std::lock_guard l(mu);
    return in_room.size();
  }

  void handle(const ClientFrame& f) {
    std::lock_guard l(mu);
    requests.push_back(f.req);
    if (auto* join = std::get_if<req::VoiceJoin>(&f.req); join && join->channel_id != kRoomA &&
                                                           join->channel_id != kRoomB) {
      outbox.emplace_back(f.id, Event{ev::Error{ErrorCode::NotFound, "No such voice channel."}});
    } else if (join) {
      // The server takes a member out of any room before a join.
      in_room.clear();
      const std::uint32_t session = next_session++;
      in_room.insert(session);
      std::vector<VoiceParticipant> room;
      for (const auto& p : others)
        if (p.channel_id == join->channel_id) room.push_back(p);
      Event ready = ev::VoiceReady{session, std::move(room), before};
      if (hold)
        held.emplace_back(f.id, std::move(ready));
      else
        outbox.emplace_back(f.id, std::move(ready));
    } else if (std::holds_alternative<req::VoiceLeave>(f.req)) {
      in_room.clear();
      if (f.id) outbox.emplace_back(f.id, Event{ev::Ok{}});
    } else if (f.id) {
      outbox.emplace_back(f.id, Event{ev::Ok{}});
    }
  }
};

inline ev::Ready voice_ready_snapshot() {
  ev::Ready r = ScriptedConn::ready_event();
  r.channels = {Channel{kTextChannel, ChannelKind::Text, "general", "", 0, std::nullopt, std::nullopt},
                Channel{kRoomA, ChannelKind::Voice, "Lounge", "", 0, std::nullopt, std::nullopt},
                Channel{kRoomB, ChannelKind::Voice, "Gaming", "", 1, std::nullopt, std::nullopt}};
  return r;
}

// Writes what the outbox holds every 5 ms until `done`. Parameters, not
// lambda captures: the frame keeps them (a lambda's captures die with it).
inline asio::awaitable<void> pump_outbox(std::shared_ptr<VoiceRoomScript> room, std::shared_ptr<std::atomic<bool>> done,
                                         ScriptedConn* c) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!done->load()) {
    std::deque<std::pair<std::uint64_t, Event>> batch;
    {
      std::lock_guard l(room->mu);
      batch.swap(room->outbox);
    }
    for (const auto& [re, ev] : batch)
      if (!co_await c->send(re, ev)) co_return;
    t.expires_after(std::chrono::milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
  }
}

// One login, then the room: a reader records and answers, a pump writes
// every answer and pushed event in order (the only writer of the stream).
inline ScriptedServer::Script voice_room(std::shared_ptr<VoiceRoomScript> room) {
  return [room](ScriptedConn& c) -> asio::awaitable<void> {
    if (!co_await c.greet()) co_return;
    {
      const Event ready = voice_ready_snapshot();
      co_await c.send(1, ready);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // No co_await in this statement: g++ 12 destroys its temporaries twice.
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, pump_outbox(room, done, &c), asio::detached);
    for (;;) {
      auto f = co_await c.next();
      if (!f) break;
      room->handle(*f);
    }
    done->store(true);
    // Let the pump see the flag before the connection (and `c`) can go.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await t.async_wait(asio::use_awaitable);
  };
}

// The record a server would send for a member whose call keys are `keys`.
inline VoiceParticipant participant_for(const crypto::CallKeys& keys, std::uint32_t session,
                                        std::vector<TrackInfo> tracks = {}) {
  VoiceParticipant p;
  p.session = session;
  p.user_id = keys.own_user_id;
  p.channel_id = keys.channel_id;
  p.tracks = std::move(tracks);
  auto announced = e2ee::announce_session_key(keys);
  p.e2ee_pub = announced.e2ee_pub;
  p.e2ee_sig = announced.e2ee_sig;
  return p;
}

inline TrackInfo camera_track() {
  TrackInfo t;
  t.id = 1;
  t.kind = TrackKind::Camera;
  t.width = 640;
  t.height = 360;
  t.fps = 30;
  return t;
}

// No devices in either direction: the call's audio thread runs on the clock
// alone.
inline void silent_audio(EngineOptions& o) {
  o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
}

}  // namespace tovra::enginetest
