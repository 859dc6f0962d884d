#pragma once
// One OpenH264 decoder and the decoding of one packet to an RGBA picture.
// Thread: one at a time (the track's decoder thread).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "proto/result.h"
#include "engine/video/frame_convert.h"

class ISVCDecoder;

namespace tovra::video {

// The largest picture shown: 4096 × 2304.
inline constexpr std::uint32_t kMaxDecodedWidth = 4096, kMaxDecodedHeight = 2304;

// Error "video frame of {w}x{h} is too large" for a picture wider than 4096,
// higher than 2304 or of zero size.
Status check_decoded_size(std::uint32_t width, std::uint32_t height);

class H264Decoder {
 public:
  // No error concealment, no parse-only mode, trace level 0, OpenH264's own
  // thread count. Error: "couldn't create the H.264 decoder: {}".
  static Result<std::unique_ptr<H264Decoder>> create();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

 private:
  friend Result<std::optional<RgbaPicture>> decode_packet(H264Decoder&, std::span<const std::uint8_t>);
  explicit H264Decoder(ISVCDecoder* d) : decoder_(d) {}
  ISVCDecoder* decoder_;
};

// Feeds one access unit; the finished picture as RGBA (BT.601, limited
// range), or nothing when none completed. Errors: "decoding failed: state
// {}", the size check's, "colour conversion failed: {}".
Result<std::optional<RgbaPicture>> decode_packet(H264Decoder& decoder, std::span<const std::uint8_t> payload);

}  // namespace tovra::video
