// The call status: the running call, its audio thread, keys and traffic
// copied into the VoiceView the interface draws, and a new audio problem
// turned into a notice.
#include <algorithm>
#include <limits>

#include "engine/call/e2ee.h"
#include "engine/call_media.h"
#include "engine/engine.h"
#include "engine/state/notices.h"

namespace tovra {
namespace {

// Strict lower bound: a level of exactly -55 dB does not count as speaking.
constexpr float kSpeakingDb = -55.0f;
// Doubles as a marker: refresh_call_status shows this text as the call's problem but compares
// against it to keep it from becoming a notice.
constexpr const char* kNoAudio = "audio not running";

// What the refresh takes from the call under its lock.
struct CallSnapshot {
  bool has_audio = false;
  std::optional<std::string> problem;
  std::vector<std::uint32_t> speaking;
  call::StreamFigures streams;
  bool transmitting = false;
  float level_db = -100.0f;
  std::uint32_t own_session = 0;
  std::string safety_code;
  bool secured = true;
  std::set<call::TrackKey> wanted;
  bool camera_on = false, screen_on = false, screen_sound_ok = false;
  std::chrono::steady_clock::duration elapsed{};
};

// Runs with the call lock held by the caller. The status, mixer and key locks are each taken and
// released in turn, none inside another, and everything is copied out so that the shared state can
// be written after the call lock is gone.
CallSnapshot snapshot(call::CallMedia& call) {
  CallSnapshot s;
  if (call.audio) {
    s.has_audio = true;
    std::optional<std::string> mic_problem, speaker_problem;
    {
      std::lock_guard lock(call.audio->status->mu);
      mic_problem = call.audio->status->status.mic_problem;
      speaker_problem = call.audio->status->status.speaker_problem;
      s.speaking = call.audio->status->status.speaking;
    }
    {
      std::lock_guard lock(call.audio->mixer->mu);
      const auto samples = call::stream_samples(call.audio->mixer->mixer);
      s.streams = call::stream_figures(samples);
    }
    s.transmitting = call.audio->shared->transmitting.load();
    s.level_db = call.audio->shared->level_db.load();
    // One problem is shown at a time and the microphone's wins; a speaker problem surfaces only
    // while the microphone has none.
    s.problem = mic_problem ? mic_problem : speaker_problem;
  } else {
    s.problem = kNoAudio;
  }
  s.own_session = call.own_session;
  if (auto k = call.keys->lock()) s.safety_code = call::safety_code_of(*k);
  // A call without peers counts as secured, since all_of over an empty range is true. With two
  // peers, one of them unverified or still without a call key is enough to make it false.
  if (auto k = call.keys->lock())
    s.secured = std::all_of(k->peers.begin(), k->peers.end(),
                            [](const auto& p) { return p.second.verified && !p.second.call_keys.empty(); });
  s.wanted = call.wanted;
  s.camera_on = call.camera != nullptr;
  s.screen_on = call.screen != nullptr;
  // A capture that stopped on an error is still held by the call, so its presence alone doesn't
  // mean the sound works.
  s.screen_sound_ok = call.screen_sound && !call.screen_sound->error();
  s.elapsed = call.keys->now() - call.started_at;
  return s;
}

}  // namespace

// Holding refresh_mu from the snapshot to the state write keeps overlapping refreshes in order: an
// older snapshot can't overwrite a newer one. Without a call it returns before touching the rate
// sample or the view. The call lock is released before the state's write lock is taken, so the two
// never nest here.
void EngineShared::refresh_call_status() {
  ::tovra::state::MutexLock refreshing(refresh_mu);
  CallSnapshot s;
  {
    auto media = call.lock();
    if (!*media) return;
    s = snapshot(**media);
  }
  // The outgoing video rate, at most once a second.
  std::optional<std::uint32_t> kbps;
  {
    auto sample = bitrate_sample.lock();
    const auto now = std::chrono::steady_clock::now();
    // A sample time that isn't in the past gives 0 and so takes no new sample, rather than a
    // negative interval.
    const double elapsed =
        now > sample->first ? std::chrono::duration<double>(now - sample->first).count() : 0.0;
    if (elapsed >= 1.0) {
      // The stored pair is the time and byte total of the last sample. With 250,000 more bytes
      // after 2 s the rate is 250,000 * 8 / 1000 / 2 = 1000 kbit/s; a total that went down counts
      // as nothing sent. The clamp keeps the conversion to 32 bits defined.
      const std::uint64_t bytes = traffic->video_bytes_sent.load();
      const double sent = bytes > sample->second ? double(bytes - sample->second) : 0.0;
      const double rate = std::clamp(sent * 8.0 / 1000.0 / elapsed, 0.0,
                                     double(std::numeric_limits<std::uint32_t>::max()));
      kbps = static_cast<std::uint32_t>(rate);
      *sample = {now, bytes};
    }
  }
  const bool speaking_self = s.transmitting && s.level_db > kSpeakingDb;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.elapsed).count();
  {
    auto st = state.write();
    // Set even when no voice view exists; without audio the meter rests at -100.
    st->mic_level_db = s.has_audio ? s.level_db : -100.0f;
    // The view is checked again because the call lock was released after the snapshot, and the
    // call may have left the view since.
    if (st->voice) {
      auto& v = *st->voice;
      v.speaking = std::set<std::uint32_t>(s.speaking.begin(), s.speaking.end());
      if (speaking_self) v.speaking.insert(s.own_session);
      v.transmitting = speaking_self;
      v.safety_code = s.safety_code;
      v.secured = s.secured;
      // The call keeps the wire's kind bytes; the interface reads TrackKind.
      v.watching.clear();
      for (const auto& [session, kind] : s.wanted) v.watching.emplace(session, static_cast<TrackKind>(kind));
      v.camera_on = s.camera_on;
      v.screen_on = s.screen_on;
      v.screen_sound_ok = s.screen_sound_ok;
      // Compared with the problem of the previous refresh, so this must come before v.problem is
      // overwritten. A lasting problem is announced once instead of at every tick; one that clears
      // and returns is announced again.
      if (s.problem && s.problem != v.problem && *s.problem != kNoAudio)
        lib::queue_notice("Sound problem in the call: " + *s.problem);
      v.problem = s.problem;
      v.duration_ms = static_cast<std::uint32_t>(ms);
      v.datagrams_sent = traffic->datagrams_sent.load();
      v.undecryptable = traffic->undecryptable.load();
      v.replayed = traffic->replayed.load();
      v.video_packets_sent = traffic->video_packets_sent.load();
      v.video_packets_received = traffic->video_packets_received.load();
      // Between samples the view keeps the last rate, so the figure doesn't drop to 0 on refreshes
      // less than a second apart.
      if (kbps) v.video_kbps = *kbps;
      // Without audio the stream figures keep their last values instead of falling to zero.
      if (s.has_audio) {
        v.audio_received = s.streams.received;
        v.audio_lost = s.streams.lost;
        v.audio_concealed = s.streams.concealed;
        v.audio_fec_rebuilt = s.streams.fec_rebuilt;
        v.jitter_ms = s.streams.jitter_ms;
        v.latency_ms = s.streams.latency_ms;
      }
    }
  }
  // Released by hand so that the repaint runs with none of the locks taken here.
  refreshing.unlock();
  repaint();
}

}  // namespace tovra
