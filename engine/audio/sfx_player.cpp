/*
 * Turns queued sound requests into mixed stereo blocks. A cue is rendered in full when its request
 * is accepted, joins the playing list, and is then added sample by sample to the same block as the
 * others. The loop alternates between taking requests and topping up the stream. The player lives
 * on the stack of the one thread that uses it, so its state needs no lock. A closed channel ends
 * the loop at once, cutting off whatever still plays.
 */
#include "engine/audio/sfx_player.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/audio/audio_log.h"

namespace tovra::sfx {
namespace {

using namespace std::chrono_literals;

struct PlayingSound {
  std::vector<float> samples;
  std::size_t position = 0;
  float volume = 1.0f;
};

class Player {
 public:
  explicit Player(PlayerOptions options) : options_(std::move(options)) {}

  void run(CueReceiver& receiver) {
    SfxRequest request;
    for (;;) {
      // While idle, the wait may last 500 ms, which still lets the 5 s release check below run.
      // With sounds playing it has to be 0, so that requests don't hold up the mixing.
      auto taken = receiver.take(request, playing_.empty() ? 500ms : 0ms);
      if (taken == CueReceiver::Taken::Closed) return;
      if (taken == CueReceiver::Taken::Request) {
        open_for(request);
        add(request);
        // Requests already waiting join at once; their device is not looked at.
        while (receiver.take(request, 0ms) == CueReceiver::Taken::Request) add(request);
      }
      if (!playing_.empty()) {
        play();
        last_activity_ = options_.now();
        std::this_thread::sleep_for(5ms);
      } else if (stream_ && audio::elapsed_ms(last_activity_, options_.now()) > 5000.0) {
        stream_.reset();
      }
    }
  }

 private:
  void open_for(const SfxRequest& request) {
    if (stream_ && request.device == device_) return;
    // Runs while the old stream is still open. A failure closes the old one too, and because
    // stream_ is then null, the next request tries again even for the same device.
    auto opened = options_.open(request.device);
    stream_.reset();
    if (opened) {
      stream_ = std::move(opened.value());
      device_ = request.device;
      last_activity_ = options_.now();
    }
  }

  void add(const SfxRequest& request) {
    if (playing_.size() >= kMaxPlaying) return;
    playing_.push_back(PlayingSound{render_cue(request.cue), 0, request.volume});
  }

  void play() {
    if (!stream_) {
      playing_.clear();
      return;
    }
    if (auto problem = stream_->check_health(options_.now(), 1000ms)) {
      audio::log_target("tovra_engine::sfx")
          ->warn("sound effects: the speakers stopped ({}); reopening them for the next sound", *problem);
      stream_.reset();
      playing_.clear();
      return;
    }
    while (stream_->backlog_ms() < 40.0 && !playing_.empty()) {
      block_.fill(0.0f);
      for (auto& sound : playing_) {
        for (std::size_t i = 0; i < audio::kFrameSamples; ++i) {
          // Past its end a sound adds zeros: 1,000 samples fill two blocks and 40 frames of a
          // third, then position 1,440 gets it erased.
          std::size_t at = sound.position + i;
          float s = at < sound.samples.size() ? sound.samples[at] * sound.volume : 0.0f;
          block_[2 * i] += s;
          block_[2 * i + 1] += s;
        }
        sound.position += audio::kFrameSamples;
      }
      for (float& s : block_) s = std::clamp(s, -1.0f, 1.0f);
      stream_->write_block(block_);
      std::erase_if(playing_, [](const PlayingSound& s) { return s.position >= s.samples.size(); });
    }
  }

  // Must stay ahead of last_activity_, whose initializer calls options_.now(): members are
  // initialized in declaration order.
  PlayerOptions options_;
  std::unique_ptr<Output> stream_;
  std::optional<std::string> device_;
  std::vector<PlayingSound> playing_;
  std::array<float, audio::kBlockSamples> block_{};
  audio::Instant last_activity_ = options_.now();
};

}  // namespace

void play_thread(CueReceiver receiver, PlayerOptions options) {
  Player player(std::move(options));
  player.run(receiver);
}

CueSender start(OpenOutput open) {
  auto [sender, receiver] = make_cue_channel();
  try {
    std::thread([receiver = std::move(receiver), open = std::move(open)]() mutable {
      pthread_setname_np(pthread_self(), "sfx");
      play_thread(std::move(receiver), PlayerOptions{std::move(open)});
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the receiver is gone with the lambda, so sends report false.
  }
  return std::move(sender);
}

}  // namespace tovra::sfx
