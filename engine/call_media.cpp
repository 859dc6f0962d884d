// The running call's media: its audio thread, the remote tracks it
// receives and the ones it asked to watch, its own camera and screen, and
// the hand-over of opened media into its mixer and receivers.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/call/e2ee.h"
#include "engine/call/frame_registry.h"
#include "engine/call_media.h"
#include "engine/engine.h"
#include "engine/mic_test.h"

namespace tovra {
namespace call {
namespace {

// The receiver of a track while no video decoder is built in: frames go
// nowhere, but the subscription and its life follow the track as usual.
class DroppingReceiver final : public Receiver {
 public:
  void push(std::uint32_t, bool, std::vector<std::uint8_t>) override {}
};

// Looks up the running call anew for each packet, so media follows a restarted audio thread or a
// new call without being rewired. The weak pointer keeps a delivery from holding the engine alive.
class SlotDelivery final : public MediaDelivery {
 public:
  explicit SlotDelivery(std::weak_ptr<EngineShared> engine) : engine_(std::move(engine)) {}

  void audio(std::uint32_t session, std::uint8_t kind, std::uint32_t sequence, std::uint8_t flag,
             std::span<const std::uint8_t> payload, MonoTime now) override {
    auto engine = engine_.lock();
    if (!engine) return;
    // Copied under call_mu and used after its release: the mixer survives a start_audio that
    // replaces the handle meanwhile, and call_mu is not held while waiting for the mixer's own
    // lock.
    std::shared_ptr<audio::LockedMixer> mixer;
    {
      std::lock_guard lock(engine->call_mu);
      if (engine->call && engine->call->audio) mixer = engine->call->audio->mixer;
    }
    if (!mixer) return;
    std::lock_guard lock(mixer->mu);
    audio::JitterBuffer::push(mixer->mixer, session, kind, sequence, flag, payload, now);
  }

  void video(std::uint32_t session, std::uint8_t kind, std::uint32_t sequence, bool key_frame,
             std::vector<std::uint8_t> payload) override {
    auto engine = engine_.lock();
    if (!engine) return;
    std::shared_ptr<Receiver> receiver;
    {
      std::lock_guard lock(engine->call_mu);
      if (!engine->call) return;
      // Must run under call_mu, as the first packet of a track adds its receiver to the call's
      // map.
      receiver = start_receiver(*engine->call, *engine, session, kind);
    }
    // Pushed outside call_mu so that a slow receiver doesn't block the call. A track dropped in
    // between may still get this one packet; the shared pointer keeps its receiver alive for it.
    if (receiver) receiver->push(sequence, key_frame, std::move(payload));
  }

 private:
  std::weak_ptr<EngineShared> engine_;
};

}  // namespace

std::shared_ptr<MediaDelivery> call_delivery(std::weak_ptr<EngineShared> engine) {
  return std::make_shared<SlotDelivery>(std::move(engine));
}

// Also restarts the audio of a running call: the old thread is stopped first, and the new handle
// is stored only once its flags and volumes are set.
void start_audio(CallMedia& call, EngineShared& engine, bool muted, bool deafened) {
  if (call.audio) {
    call.audio->stop();
    call.audio.reset();
  }
  Settings settings;
  {
    auto st = engine.state.read();
    settings = st->settings;
  }
  auto devices = audio::device_choice(engine);
  // An aliasing pointer with an empty owner: it points at the engine's flag but keeps nothing
  // alive, so the engine must outlive the audio thread.
  audio::PttKeyState ptt(std::shared_ptr<void>(), &engine.ptt_pressed);
  auto handle = audio::spawn_audio_thread(settings, std::move(devices.mic), std::move(devices.speakers),
                                          send_datagram(call.link(engine)), ptt,
                                          audio::default_env(engine.audio_backend));
  // Deafened implies muted: muted false with deafened true still starts with the microphone muted.
  handle.shared->muted = muted || deafened;
  handle.shared->deafened = deafened;
  handle.shared->monitor = engine.state.read()->mic_test_on;

  std::unordered_map<std::string, float> voice_volumes, stream_volumes;
  {
    std::lock_guard lock(engine.config_mu);
    voice_volumes = engine.config.user_volumes;
    stream_volumes = engine.config.stream_volumes;
  }
  // Volumes are saved by user id but the mixer goes by session, so the participants of the call's
  // server supply the mapping.
  std::vector<std::pair<std::uint32_t, std::string>> participants;
  {
    auto st = engine.state.read();
    if (const auto* s = st->find_server(call.server))
      for (const auto& [session, p] : s->voice) participants.emplace_back(session, p.user_id);
  }
  {
    std::lock_guard lock(handle.mixer->mu);
    for (const auto& [session, user] : participants) {
      // Saved values are limited to 0 to 3, so 5.0 becomes 3.0. A user without a saved volume gets
      // no entry.
      if (auto it = voice_volumes.find(user); it != voice_volumes.end())
        handle.mixer->mixer.voice_volumes[session] = std::clamp(it->second, 0.0f, 3.0f);
      if (auto it = stream_volumes.find(user); it != stream_volumes.end())
        handle.mixer->mixer.stream_volumes[session] = std::clamp(it->second, 0.0f, 3.0f);
    }
  }
  call.audio = std::move(handle);
}

// Only records the subscription and asks for the track. The receiver itself is made by
// start_receiver when the first packet arrives.
void add_receiver(CallMedia& call, EngineShared&, std::uint32_t session, std::uint8_t kind) {
  call.subscribed.insert({session, kind});
  call.session_handle.send(req::Subscribe{session, kind});
}

std::shared_ptr<Receiver> start_receiver(CallMedia& call, EngineShared& engine, std::uint32_t session,
                                         std::uint8_t kind) {
  const TrackKey key{session, kind};
  if (auto it = call.receivers.find(key); it != call.receivers.end()) return it->second;
  // Without the subscription check, a late packet of a track just dropped would bring its receiver
  // back. At the decoder limit new tracks get nothing, while those with a receiver have already
  // returned above; a later packet tries again.
  if (!call.subscribed.contains(key) || call.receivers.size() >= kMaxDecoders) return nullptr;
  // Captures a copy of the session handle rather than the call, so the receiver can keep this
  // callback without referring to the CallMedia.
  std::function<void()> request_keyframe = [handle = call.session_handle, session, kind] {
    handle.send(req::RequestKeyframe{session, kind});
  };
  std::shared_ptr<Receiver> receiver;
  if (engine.receiver_factory) receiver = engine.receiver_factory(session, kind, std::move(request_keyframe));
  if (!receiver) receiver = std::make_shared<DroppingReceiver>();
  call.receivers[key] = receiver;
  return receiver;
}

void set_track_wanted(CallMedia& call, EngineShared& engine, std::uint32_t session, std::uint8_t kind, bool wanted) {
  const TrackKey key{session, kind};
  if (wanted) {
    call.wanted.insert(key);
    // Wanting a track twice sends one Subscribe only.
    if (!call.subscribed.contains(key)) add_receiver(call, engine, session, kind);
    return;
  }
  call.wanted.erase(key);
  // The subscription and the receiver go together, so start_receiver refuses packets still under
  // way.
  call.subscribed.erase(key);
  call.receivers.erase(key);
  call.session_handle.send(req::Unsubscribe{session, kind});
  remove_remote_frame(*engine.frames, session, kind);
  // Kind 2 is the screen, whose sound is a separate mixer stream under kind 3 and would otherwise
  // stay behind.
  if (kind == 2) stop_stream_sound(call.audio, session);
}

// Hands the capture objects to the caller, who decides when they are destroyed. Either may be
// null, and Unpublish is sent only for what was really there, so a second call sends none.
std::pair<std::unique_ptr<LocalTrack>, std::unique_ptr<ScreenSound>> take_local_track(CallMedia& call,
                                                                                    EngineShared& engine,
                                                                                    std::uint8_t kind) {
  std::unique_ptr<LocalTrack> track;
  std::unique_ptr<ScreenSound> sound;
  if (kind == 2) {
    track = std::move(call.screen);
    sound = std::move(call.screen_sound);
    if (sound) call.session_handle.send(req::Unpublish{3});
  } else {
    track = std::move(call.camera);
  }
  if (track) call.session_handle.send(req::Unpublish{kind});
  remove_remote_frame(*engine.frames, call.own_session, kind);
  return {std::move(track), std::move(sound)};
}

// Returns null when the call took the capture. If the screen share has ended meanwhile, the
// capture comes back to the caller, who still owns it.
std::unique_ptr<ScreenSound> publish_screen_audio(CallMedia& call, std::unique_ptr<ScreenSound> capture) {
  if (!call.screen) return capture;
  call.screen_sound = std::move(capture);
  TrackInfo info;
  // The same 3 that take_local_track unpublishes and stop_stream_sound erases by.
  info.id = 3;
  info.kind = TrackKind::ScreenAudio;
  call.session_handle.send(req::Publish{std::move(info)});
  return nullptr;
}

DatagramSink screen_audio_sink(CallMedia& call, EngineShared& engine) { return send_datagram_2(call.link(engine)); }

void stop_stream_sound(std::optional<audio::AudioHandle>& audio, std::uint32_t session) {
  if (!audio) return;
  std::lock_guard lock(audio->mixer->mu);
  audio->mixer->mixer.streams.erase({session, 3});
}

// Gives an empty string when no code can be derived.
std::string safety_code_of(const crypto::CallKeys& keys) {
  auto code = e2ee::call_safety_code(keys);
  return code ? std::move(code).value() : std::string();
}

// Counts 20 ms per queued packet and 48 samples per channel for each decoded millisecond. Three
// packets and 1920 stereo samples give 60 + 1920 / 2 / 48 = 80 ms. `channels` must not be 0.
std::uint32_t playout_delay_ms(std::size_t queued_packets, std::size_t decoded_samples, int channels) {
  const float packets_ms = static_cast<float>(queued_packets) * 20.0f;
  constexpr float kMax = static_cast<float>(std::numeric_limits<std::uint32_t>::max());
  // Converting a float beyond the integer's range is undefined, so large values are capped first.
  const std::uint32_t waiting =
      packets_ms >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(packets_ms);
  const auto decoded = static_cast<std::uint32_t>(decoded_samples / static_cast<std::size_t>(channels) / 48);
  return waiting + decoded;  // unsigned arithmetic, as the counters are
}

// Takes no lock itself, so the caller must hold the mixer's. The copied samples can then be summed
// up without it.
std::vector<StreamSample> stream_samples(const audio::Mixer& mixer) {
  std::vector<StreamSample> out;
  out.reserve(mixer.streams.size());
  for (const auto& [key, stream] : mixer.streams)
    out.push_back({stream.stats(), stream.queued_packets(), stream.decoded_samples(), stream.channels()});
  return out;
}

// Counters are added up, jitter is averaged and latency is that of the worst stream: jitters of 4
// and 10 ms give 7, delays of 40 and 80 ms give 80.
StreamFigures stream_figures(std::span<const StreamSample> streams) {
  StreamFigures f;
  float jitter_sum = 0.0f;
  for (const auto& s : streams) {
    f.received += s.stats.received;
    f.lost += s.stats.lost;
    f.concealed += s.stats.concealed;
    f.fec_rebuilt += s.stats.fec_rebuilt;
    jitter_sum += s.stats.jitter_ms;
    f.latency_ms = std::max(f.latency_ms, playout_delay_ms(s.queued_packets, s.decoded_samples, s.channels));
  }
  // With no streams the jitter keeps its default instead of dividing by zero.
  if (!streams.empty()) f.jitter_ms = jitter_sum / static_cast<float>(streams.size());
  return f;
}

}  // namespace call

void Engine::set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) {
  {
    std::lock_guard lock(shared_->call_mu);
    if (shared_->call)
      call::set_track_wanted(*shared_->call, *shared_, session, static_cast<std::uint8_t>(kind), wanted);
  }
  // Runs after call_mu is released, and also when there is no call.
  shared_->refresh_call_status();
}

}  // namespace tovra
