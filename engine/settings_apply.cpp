// Applying an edited copy of the settings: stored, saved, mirrored, and the
// running parts of the engine brought in line.
#include "engine/settings_apply.h"

#include <cmath>

#include "engine/audio/isolation_stage.h"
#include "engine/engine.h"

namespace tovra {

namespace lib {

bool audio_restart_needed(const Settings& before, const Settings& after) {
  // The float settings come from sliders: differences below what the
  // pipeline can tell apart restart nothing.
  auto moved = [](float a, float b, double more_than) {
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) > more_than;
  };
  return before.input_device != after.input_device || before.output_device != after.output_device ||
         before.noise_suppression != after.noise_suppression ||
         before.echo_cancellation != after.echo_cancellation || before.auto_gain != after.auto_gain ||
         before.voice_bitrate_kbps != after.voice_bitrate_kbps || before.input_mode != after.input_mode ||
         before.vad_auto != after.vad_auto || moved(before.vad_threshold_db, after.vad_threshold_db, 0.01) ||
         moved(before.input_gain, after.input_gain, 0.001) || before.ptt_key != after.ptt_key ||
         before.ptt_release_ms != after.ptt_release_ms;
}

}  // namespace lib

void Engine::apply_settings(Settings settings) {
  Settings old;
  {
    auto st = shared_->state.read();
    old = st->settings;
  }
  if (settings == old) return;
  {
    auto cfg = shared_->config.lock();
    cfg->settings = settings;
    lib::save_config(*shared_, *cfg);
  }
  if (settings.ptt_key != old.ptt_key) set_ptt_key(settings.ptt_key);
  {
    auto st = shared_->state.write();
    st->settings = settings;
  }
  if (settings.noise_suppression == NoiseSuppression::Isolation &&
      old.noise_suppression != NoiseSuppression::Isolation)
    audio::dfn::start_model_load();
  // The call's audio and a running microphone test restart on the new
  // settings; voice_priority is only stored.
  if (lib::audio_restart_needed(old, settings)) {
    SelfVoice voice;
    {
      auto held = shared_->self_voice.lock();
      voice = *held;
    }
    {
      auto media = shared_->call.lock();
      if (*media) call::start_audio(**media, *shared_, voice.muted, voice.deafened);
    }
    bool testing = false;
    {
      auto test = shared_->mic_test.lock();
      testing = test->has_value();
    }
    if (testing) {
      stop_mic_test();
      start_mic_test();
    }
  } else if (std::fabs(static_cast<double>(settings.output_volume) - static_cast<double>(old.output_volume)) > 0.001) {
    auto media = shared_->call.lock();
    if (*media && (*media)->audio) {
      std::lock_guard mixer((*media)->audio->mixer->mu);
      (*media)->audio->mixer->mixer.volume = settings.output_volume;
    }
  }
  shared_->repaint();
}

}  // namespace tovra
