#pragma once
// The running voice call as the engine holds it: the record in the engine's
// call slot (CallMedia) with everything the call owns, the route of the
// server's voice updates to it, and the operations on its media. The call
// life cycle (voice_call.cpp) builds and ends the record; call_media.cpp
// changes its media; call_status.cpp copies it into the VoiceView.
//
// Locks (outer first): call → call keys; call → config → Mixer; call →
// AudioStatus; shared state (write) → call keys. The Mixer lock is never
// held while taking the call lock; the audio thread never takes the call
// lock, so waiting for it under the call lock ends within one pass.
#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/async_queue.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/jitter_buffer.h"
#include "engine/blocking_jobs.h"
#include "engine/call/media_context.h"
#include "engine/call/receive.h"
#include "engine/call/send_sinks.h"
#include "engine/session.h"
#include "engine/voice_update.h"
#include "proto/records.h"

namespace tovra {
struct EngineShared;

namespace call {

// A remote video track being received. The video code puts its decoder
// behind it; releasing the receiver ends the decoder. Without one, frames
// are dropped.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // One opened frame of the track; never blocks. Thread: a receive task.
  virtual void push(std::uint32_t sequence, bool key_frame, std::vector<std::uint8_t> frame) = 0;
};
// Makes the receiver of (session, kind); `request_keyframe` asks the
// publisher for a key frame (any thread, never blocks).
using ReceiverFactory = std::function<std::unique_ptr<Receiver>(std::uint32_t session, std::uint8_t kind,
                                                                std::function<void()> request_keyframe)>;

// An outgoing camera or screen track, and the screen's sound capture. The
// video code implements them; releasing one stops its threads and may block,
// so the call releases them on "tovra-teardown".
class LocalTrack {
 public:
  virtual ~LocalTrack() = default;
  // The next picture becomes a key frame.
  virtual void request_keyframe() = 0;
};
class ScreenSound {
 public:
  virtual ~ScreenSound() = default;
  // The capture's error, when it stopped on one.
  virtual std::optional<std::string> error() const = 0;
};

// The call's voice-update queue; its one consumer is call::voice_events.
using VoiceQueue = lib::AsyncQueue<VoiceUpdate>;
inline std::shared_ptr<VoiceQueue> make_voice_queue(asio::any_io_executor executor) {
  return std::make_shared<VoiceQueue>(std::make_shared<lib::Wake>(std::move(executor)));
}

// Where EngineShared::forward_to_call delivers: the call's server and queue.
struct VoiceRoute {
  std::string server;
  std::shared_ptr<VoiceQueue> queue;
};

using TrackKey = std::pair<std::uint32_t, std::uint8_t>;  // (session, track kind)

// Other members a call keeps at most: keys, volumes and subscriptions of
// further participants are not taken (logged once), so a room listing
// thousands costs no more than this many.
inline constexpr std::size_t kMaxCallPeers = 256;
// Remote video tracks decoded at once, each on its own thread.
inline constexpr std::size_t kMaxDecoders = 24;

// The record of the running call. Every operation on it runs with the
// engine's call lock held by the caller.
struct CallMedia {
  std::string server;
  SessionHandle session_handle;
  // The packet tasks (stopped when dropped) and the voice-event task's
  // queue (closed at teardown, which ends the task).
  std::unique_ptr<CallReceiveTasks> receive;
  std::shared_ptr<VoiceQueue> events;
  MonoTime started_at{};
  quic::Connection connection;
  std::shared_ptr<SharedCallKeys> keys;
  // Decoders, only for tracks of `subscribed` whose first frame opened (so
  // its sender's key is verified), at most kMaxDecoders.
  std::map<TrackKey, std::shared_ptr<Receiver>> receivers;
  std::set<TrackKey> subscribed;  // asked of the server: cameras by themselves, screens on request
  std::set<TrackKey> wanted;
  std::shared_ptr<SequenceCounters> counters = std::make_shared<SequenceCounters>();
  std::int64_t channel_id = 0;
  std::optional<audio::AudioHandle> audio;
  std::unique_ptr<LocalTrack> camera;
  std::unique_ptr<LocalTrack> screen;
  std::unique_ptr<ScreenSound> screen_sound;
  std::uint32_t own_session = 0;
  std::uint64_t join_number = 0;  // EngineShared::join_numbers at its join: which call this is
  std::weak_ptr<EngineShared> engine;  // for the delayed rotation's task
  // Rotations for membership changes come at most once per switch delay:
  // a change within it arms one rotation at its end, further changes ride
  // on it, so N announcements cost O(1) rotations instead of N.
  MonoTime last_rotation{};
  bool rotation_armed = false;
  bool over_peer_cap_logged = false;

  // The shares the call's sinks and tasks hold (traffic: the engine's).
  CallLink link(const EngineShared& engine) const;
};

// The one lane joins take in turn, so a join that lost its turn has sent its
// voice_leave before the next voice_join goes out on the same queue. A
// waiting join looks again every 5 ms (joins are rare and short); nothing of
// the runtime is kept here, so the lane may outlive it.
class JoinLane {
 public:
  asio::awaitable<void> enter() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!busy_) {
          busy_ = true;
          co_return;
        }
      }
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  void leave() {
    std::lock_guard lock(mu_);
    busy_ = false;
  }

 private:
  std::mutex mu_;  // guards busy_; a leaf lock
  bool busy_ = false;
};

// The outcome of one join.
struct JoinOutcome {
  enum class Kind { Joined, Failed, Superseded } kind = Kind::Joined;
  std::string error;  // Failed: the text for the notice
};

// The join: from the session and connection to the installed call (the
// numbered steps of the life cycle). `generation` is the number the join
// took; a join overtaken by a leave or a later join sends voice_leave and
// installs nothing.
asio::awaitable<JoinOutcome> join_voice(std::shared_ptr<EngineShared> engine, std::string server,
                                        std::int64_t channel_id, std::uint64_t generation);

// Consumes one call's voice updates until the queue closes, the call ends or
// is replaced.
asio::awaitable<void> voice_events(std::weak_ptr<EngineShared> engine, std::shared_ptr<VoiceQueue> queue);
// Refreshes the call status every 120 ms (first tick at once) while the call
// with this queue runs.
asio::awaitable<void> refresh_ticker(std::weak_ptr<EngineShared> engine, std::shared_ptr<VoiceQueue> call);
// Status tickers running now (for tests).
int refresh_tickers();

// Membership changes applied to the running call.
void participants_changed(CallMedia& call, EngineShared& engine, const VoiceParticipant& participant);
void peer_left(CallMedia& call, EngineShared& engine, std::uint32_t session);

// Releases everything the call holds: voice_leave first with `send_leave`,
// the tasks stopped, tracks and receivers released on a "tovra-teardown"
// job of `jobs`, the audio thread stopped and joined, the keys destroyed for
// every holder.
void teardown_media(CallMedia call, bool send_leave, lib::BlockingJobs& jobs);

// (Re)starts the call's audio thread on the current settings and devices
// with the call's sink; saved volumes applied to the new mixer.
void start_audio(CallMedia& call, EngineShared& engine, bool muted, bool deafened);
void set_track_wanted(CallMedia& call, EngineShared& engine, std::uint32_t session, std::uint8_t kind, bool wanted);
// Subscribes to (session, kind); the decoder starts with the first frame
// of it that opens (start_receiver), not before.
void add_receiver(CallMedia& call, EngineShared& engine, std::uint32_t session, std::uint8_t kind);
// The receiver of a subscribed track whose frame opened: the one running,
// or a new one while fewer than kMaxDecoders run; null otherwise.
std::shared_ptr<Receiver> start_receiver(CallMedia& call, EngineShared& engine, std::uint32_t session,
                                         std::uint8_t kind);
// A membership change needs a new call key: rotates now, or arms the one
// rotation at the end of the switch delay after the last.
void rotate_for_membership(CallMedia& call);
// Whether a participant may be added to the call's keys (the call keys'
// lock held by the caller): known already, or fewer than kMaxCallPeers.
bool peer_fits(const crypto::CallKeys& keys, std::uint32_t session);
// Takes the camera (kind 1) or the screen with its sound (kind 2) out of the
// call, unpublishing them; the caller releases both off the call lock.
std::pair<std::unique_ptr<LocalTrack>, std::unique_ptr<ScreenSound>> take_local_track(CallMedia& call,
                                                                                    EngineShared& engine,
                                                                                    std::uint8_t kind);
// Stores and publishes the screen's sound; without a screen share the
// capture comes back unpublished.
std::unique_ptr<ScreenSound> publish_screen_audio(CallMedia& call, std::unique_ptr<ScreenSound> capture);
// The sink a new screen-sound capture sends its packets through.
DatagramSink screen_audio_sink(CallMedia& call, EngineShared& engine);
// Drops the screen-sound stream (session, 3) from the call's mixer.
void stop_stream_sound(std::optional<audio::AudioHandle>& audio, std::uint32_t session);

// Opened media into the running call: audio into its mixer, video to the
// watched track's receiver; nothing without a call. Takes the call lock
// briefly, then the Mixer; never both.
std::shared_ptr<MediaDelivery> call_delivery(std::weak_ptr<EngineShared> engine);

// The call's safety code; empty in the one case it can't be made (a user id
// of 64 KiB or more). The call keys' lock held by the caller.
std::string safety_code_of(const crypto::CallKeys& keys);

// The call status figures of the remote audio streams.
struct StreamFigures {
  std::uint64_t received = 0, lost = 0, concealed = 0, fec_rebuilt = 0;
  float jitter_ms = 0.0f;        // mean; 0 without streams
  std::uint32_t latency_ms = 0;  // the largest playout delay
};
// One stream's playout delay: 20 ms per waiting packet plus its decoded
// samples at 48 kHz.
std::uint32_t playout_delay_ms(std::size_t queued_packets, std::size_t decoded_samples, int channels);
// What the figures need of one stream.
struct StreamSample {
  audio::JitterStats stats;
  std::size_t queued_packets = 0;
  std::size_t decoded_samples = 0;
  int channels = 1;
};
// The mixer's streams; the Mixer lock held by the caller.
std::vector<StreamSample> stream_samples(const audio::Mixer& mixer);
StreamFigures stream_figures(std::span<const StreamSample> streams);

}  // namespace call

namespace lib {
// The join task of Engine::join_voice: a failure becomes the notice
// "Couldn't join voice: {}" and, with no call running, the route is
// cleared; then a repaint.
asio::awaitable<void> join_voice_task(std::string server, std::shared_ptr<EngineShared> engine,
                                      std::int64_t channel_id, std::uint64_t generation);
// The rejoin task a login starts for a recent lost call.
asio::awaitable<void> rejoin_voice(std::shared_ptr<EngineShared> engine, std::string server,
                                   std::int64_t channel_id, bool camera, std::optional<std::string> screen_source,
                                   std::chrono::steady_clock::time_point lost_at);
}  // namespace lib

namespace server {
// After a login: a lost call of this server at most 180 s old, with no call
// shown, is rejoined; an older one is forgotten.
void check_rejoin(std::shared_ptr<EngineShared> engine, const std::string& key);
}  // namespace server

}  // namespace tovra
