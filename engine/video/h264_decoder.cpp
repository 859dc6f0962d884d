/*
 * Turns H.264 packets into RGBA pictures through one OpenH264 decoder. Creation sets the decoder's
 * options, then initialises it, and the owning object exists only once both are done. Each packet
 * is decoded, a picture held back is flushed out, and its size is checked before the planes are
 * converted.
 */
#include "engine/video/h264_decoder.h"

#include <wels/codec_api.h>

#include <fmt/format.h>

namespace tovra::video {

Status check_decoded_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxDecodedWidth || height > kMaxDecodedHeight)
    return make_error(fmt::format("video frame of {}x{} is too large", width, height));
  return {};
}

Result<std::unique_ptr<H264Decoder>> H264Decoder::create() {
  ISVCDecoder* d = nullptr;
  if (long rc = WelsCreateDecoder(&d); rc != 0 || !d)
    return make_error(fmt::format("couldn't create the H.264 decoder: error {}", rc));
  int trace = 0;
  d->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
  int threads = 0;
  d->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads);
  SDecodingParam p{};
  p.eEcActiveIdc = ERROR_CON_DISABLE;
  p.bParseOnly = false;
  if (long rc = d->Initialize(&p); rc != 0) {
    // No H264Decoder owns `d` yet, so its destructor can't free it on this path.
    WelsDestroyDecoder(d);
    return make_error(fmt::format("couldn't create the H.264 decoder: Initialize failed: {}", rc));
  }
  return std::unique_ptr<H264Decoder>(new H264Decoder(d));
}

H264Decoder::~H264Decoder() {
  decoder_->Uninitialize();
  WelsDestroyDecoder(decoder_);
}

Result<std::optional<RgbaPicture>> decode_packet(H264Decoder& dec, std::span<const std::uint8_t> payload) {
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const auto state = dec.decoder_->DecodeFrameNoDelay(payload.data(), static_cast<int>(payload.size()), planes, &info);
  if (state != dsErrorFree) return make_error(fmt::format("decoding failed: state {}", static_cast<int>(state)));
  if (info.iBufferStatus != 1) {
    int remaining = 0;
    dec.decoder_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    if (remaining > 0) {
      // Clearing `info` makes the status tested below the flush's own, not a leftover of the
      // decode call.
      info = SBufferInfo{};
      dec.decoder_->FlushFrame(planes, &info);
    }
  }
  if (info.iBufferStatus != 1 || !planes[0]) return std::optional<RgbaPicture>{};
  const auto& buf = info.UsrData.sSystemBuffer;
  const auto w = static_cast<std::uint32_t>(buf.iWidth), h = static_cast<std::uint32_t>(buf.iHeight);
  if (auto size = check_decoded_size(w, h); !size) return size.error();
  // The planes belong to the decoder and last only until its next call, so the picture is copied
  // out here. Both chroma planes share the stride at index 1.
  auto rgba = i420_to_rgba(planes[0], buf.iStride[0], planes[1], planes[2], buf.iStride[1], w, h);
  if (!rgba) return rgba.error();
  return std::optional<RgbaPicture>(RgbaPicture{w, h, std::move(*rgba)});
}

}  // namespace tovra::video
