#pragma once
// One OpenH264 encoder and the state `encode_frame` keeps with it: the last
// picture size, whether the next picture must be a key frame, and the size the
// encoder was last set up for. Thread: one at a time (the encoder thread).
#include <memory>
#include <optional>

#include "proto/result.h"
#include "engine/video/frame_convert.h"
#include "engine/video/video_params.h"

class ISVCEncoder;
struct TagEncParamExt;

namespace tovra::video {

class H264Encoder {
 public:
  // Error: "couldn't create the H.264 encoder: {}".
  static Result<std::unique_ptr<H264Encoder>> create(const VideoParams& params);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // The next picture is encoded as a key frame.
  void force_key_frame() { force_key_ = true; }

 private:
  friend Result<std::optional<EncodedFrame>> encode_frame(H264Encoder&, const I420Picture&);
  H264Encoder(ISVCEncoder* e, const VideoParams& p) : encoder_(e), params_(p) {}
  // Applies the settings for a width × height picture: InitializeExt the
  // first time, the extended-parameter option after.
  Status configure(std::uint32_t width, std::uint32_t height);

  ISVCEncoder* encoder_;
  VideoParams params_;
  std::uint32_t last_width_ = 0, last_height_ = 0;
  std::uint32_t setup_width_ = 0, setup_height_ = 0;
  bool initialized_ = false;
  bool force_key_ = true;
};

// Fills OpenH264's extended parameters (after GetDefaultParams) with the
// track's settings for a width × height picture: camera or screen usage and
// complexity, bit-rate control at `bitrate`, a key frame every 10 s, one
// layer of one slice, constant parameter-set ids, frame skipping, scene-change
// detection, adaptive quantisation and background detection on, denoising and
// long-term references off.
void fill_encoder_params(const VideoParams& params, std::uint32_t width, std::uint32_t height, TagEncParamExt& p);

// Encodes one picture. A size unlike the last one's forces a key frame (so
// the first picture always is one) and sets the encoder up again. Nothing
// when rate control skipped the picture. Errors: OpenH264's code, or its
// size limit ("Encoder max resolution 3840x2160 horizontal or 2160x3840
// vertical").
Result<std::optional<EncodedFrame>> encode_frame(H264Encoder& encoder, const I420Picture& picture);

}  // namespace tovra::video
