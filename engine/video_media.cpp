/*
 * Fits the video decoder, an own video track and the synthetic screen sound to the interfaces
 * through which a call holds them. Encoded frames go in through push; decoded pictures come back
 * on a callback that hands them to the registry's sink. The callbacks and the object the call owns
 * share a gate, a mutex with the sink behind it, instead of pointing at each other. Releasing the
 * object drops the decoder or capture handle first and then empties the gate, so a callback that
 * comes later finds nothing to call.
 */
#include "engine/video_media.h"

#include <mutex>
#include <optional>

#include "engine/engine_log.h"
#include "engine/video/video_decoder.h"

namespace tovra::lib {
namespace {

// What the decoder thread may reach, only while its receiver lives: the
// receiver's release drops both, so the thread (which ends by itself a
// little later) holds nothing of the call's session or the runtime.
struct Gate {
  std::mutex mu;  // guards both; held while a picture is stored or a key frame asked for
  call::FrameSink sink;
  std::function<void()> request_keyframe;
};

class DecodingReceiver final : public call::Receiver {
 public:
  DecodingReceiver(std::shared_ptr<Gate> gate, std::optional<video::DecoderHandle> decoder)
      : gate_(std::move(gate)), decoder_(std::move(decoder)) {}
  // The handle goes first; taking the lock then waits for a callback in progress, so once this
  // returns no picture is being stored and the sink is gone.
  ~DecodingReceiver() override {
    decoder_.reset();
    std::lock_guard lock(gate_->mu);
    gate_->sink = nullptr;
    gate_->request_keyframe = nullptr;
  }
  void push(std::uint32_t sequence, bool key_frame, std::vector<std::uint8_t> frame) override {
    // Without a decoder the frame is dropped, so the call can feed the receiver either way.
    if (decoder_) decoder_->push_packet(sequence, key_frame, std::move(frame));
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::optional<video::DecoderHandle> decoder_;  // none: the thread didn't start
};

class CallTrack final : public call::LocalTrack {
 public:
  explicit CallTrack(video::LocalTrack track) : track_(std::move(track)) {}
  void request_keyframe() override { track_.request_key_frame(); }

 private:
  video::LocalTrack track_;
};

struct SoundGate {
  std::mutex mu;  // guards sink; held while a packet is handed on
  call::DatagramSink sink;
};

class CallScreenSound final : public call::ScreenSound {
 public:
  CallScreenSound(std::unique_ptr<audio::stream::StreamCapture> capture, std::shared_ptr<SoundGate> gate)
      : capture_(std::move(capture)), gate_(std::move(gate)) {}
  ~CallScreenSound() override {
    // Same order as in the receiver: release the capture, then wait on the lock for a packet being
    // handed on before the sink goes.
    capture_.reset();
    std::lock_guard lock(gate_->mu);
    gate_->sink = nullptr;
  }
  // capture_ is not null here: the object is built only from a capture that started, and only the
  // destructor resets it.
  std::optional<std::string> error() const override { return capture_->error(); }

 private:
  std::unique_ptr<audio::stream::StreamCapture> capture_;
  std::shared_ptr<SoundGate> gate_;
};

}  // namespace

call::ReceiverFactory decoding_receivers(std::shared_ptr<call::FrameRegistry> frames) {
  return [frames](std::uint32_t session, std::uint8_t kind,
                  std::function<void()> request_keyframe) -> std::unique_ptr<call::Receiver> {
    auto gate = std::make_shared<Gate>();
    // The gate is filled before the decoder starts, as its thread may call back at once.
    gate->sink = call::frame_sink(frames, session, kind);
    gate->request_keyframe = std::move(request_keyframe);
    auto output = [gate](video::RgbaPicture picture) {
      std::lock_guard lock(gate->mu);
      if (gate->sink) gate->sink(picture.width, picture.height, std::move(picture.pixels));
    };
    auto ask = [gate] {
      std::lock_guard lock(gate->mu);
      if (gate->request_keyframe) gate->request_keyframe();
    };
    std::optional<video::DecoderHandle> decoder;
    if (auto spawned = video::spawn_decoder(std::move(output), std::move(ask)); spawned) {
      decoder = std::move(*spawned);
    } else {
      named_logger("tovra_engine")
          ->warn("no decoder for the video of session {} kind {}: {}", session, kind, spawned.message());
    }
    return std::make_unique<DecodingReceiver>(std::move(gate), std::move(decoder));
  };
}

std::unique_ptr<call::LocalTrack> call_track(video::LocalTrack track) {
  return std::make_unique<CallTrack>(std::move(track));
}

Result<std::unique_ptr<call::ScreenSound>> start_screen_sound(call::DatagramSink sink) {
  auto gate = std::make_shared<SoundGate>();
  gate->sink = std::move(sink);
  audio::stream::StreamAudioSource source;
  source.tag = audio::stream::StreamAudioSource::Tag::Synthetic;
  auto capture = audio::stream::start_capture_thread(
      source, 128, [gate](std::uint8_t kind, std::uint8_t flag, std::span<const std::uint8_t> packet) {
        std::lock_guard lock(gate->mu);
        if (gate->sink) gate->sink(kind, flag, packet);
      });
  if (!capture) {
    // A copy of the callback may outlast the failed start; emptying the gate here frees the sink
    // without waiting for that copy to go.
    std::lock_guard lock(gate->mu);
    gate->sink = nullptr;
    return capture.error();
  }
  return std::unique_ptr<call::ScreenSound>(std::make_unique<CallScreenSound>(std::move(*capture), std::move(gate)));
}

}  // namespace tovra::lib
