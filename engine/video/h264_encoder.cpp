/*
 * Encodes I420 pictures to H.264 with one OpenH264 encoder whose set-up follows the picture size.
 * `create` only allocates the encoder; the first picture triggers `configure`, which initialises
 * it, and a later size change adjusts the running one. `encode_frame` compares each picture with
 * two remembered sizes, requests a key frame if one is due, encodes, and gathers the layers' bytes
 * into one buffer.
 */
#include "engine/video/h264_encoder.h"

#include <wels/codec_api.h>

#include <fmt/format.h>

#include <algorithm>

namespace tovra::video {

Result<std::unique_ptr<H264Encoder>> H264Encoder::create(const VideoParams& params) {
  ISVCEncoder* e = nullptr;
  const int rc = WelsCreateSVCEncoder(&e);
  if (rc != 0 || !e) return make_error(fmt::format("couldn't create the H.264 encoder: error {}", rc));
  return std::unique_ptr<H264Encoder>(new H264Encoder(e, params));
}

H264Encoder::~H264Encoder() {
  // An encoder that never got a picture, or whose set-up failed, was not initialised and is only
  // destroyed.
  if (initialized_) encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

void fill_encoder_params(const VideoParams& params, std::uint32_t width, std::uint32_t height, SEncParamExt& p) {
  const int fps = static_cast<int>(std::max<std::uint32_t>(params.fps, 1));
  // Capped at the largest int, since a higher unsigned value would turn negative in the cast.
  const int bitrate = static_cast<int>(std::min<std::uint32_t>(params.bitrate, 0x7fffffff));
  p.iUsageType = params.screen ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iComplexityMode = params.screen ? LOW_COMPLEXITY : MEDIUM_COMPLEXITY;
  p.iPicWidth = static_cast<int>(width);
  p.iPicHeight = static_cast<int>(height);
  p.iRCMode = RC_BITRATE_MODE;
  p.iTargetBitrate = bitrate;
  p.fMaxFrameRate = static_cast<float>(params.fps);
  // Counted in pictures: 30 fps gives 300. The raised `fps` makes 0 count as 1, so the period is
  // 10 rather than 0, which would mean no periodic key frames.
  p.uiIntraPeriod = 10 * static_cast<unsigned>(fps);
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  auto& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = static_cast<int>(width);
  layer.iVideoHeight = static_cast<int>(height);
  layer.fFrameRate = static_cast<float>(params.fps);
  layer.iSpatialBitrate = bitrate;
  layer.iMaxSpatialBitrate = bitrate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  layer.bVideoSignalTypePresent = false;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.iMultipleThreadIdc = 0;
  p.iMinQp = 0;
  p.iMaxQp = 51;
  p.bEnableFrameSkip = true;
  p.bEnableDenoise = false;
  p.bEnableSceneChangeDetect = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableBackgroundDetection = true;
  p.bEnableLongTermReference = false;
  p.iLtrMarkPeriod = 30;
  p.iLoopFilterDisableIdc = 0;
}

Status H264Encoder::configure(std::uint32_t width, std::uint32_t height) {
  // Comparing the longer and shorter sides lets portrait pictures through: 2160 × 3840 passes,
  // while 2200 × 2200 fails because its shorter side exceeds 2160.
  const bool larger = std::max(width, height) > 3840 || std::min(width, height) > 2160;
  if (larger) return make_error("Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
  SEncParamExt p;
  encoder_->GetDefaultParams(&p);
  fill_encoder_params(params_, width, height, p);
  if (!initialized_) {
    int quiet = 0;  // before the first set-up too, or its parameter notes reach stderr
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    if (int rc = encoder_->InitializeExt(&p); rc != 0) return make_error(fmt::format("InitializeExt failed: {}", rc));
    initialized_ = true;
    int trace = 0;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    int format = videoFormatI420;
    encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  } else {
    if (int rc = encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p); rc != 0)
      return make_error(fmt::format("changing the picture size failed: {}", rc));
    encoder_->ForceIntraFrame(true);
  }
  // Recorded only on success, so after a failed set-up the next picture of that size runs
  // `configure` again.
  setup_width_ = width;
  setup_height_ = height;
  return {};
}

Result<std::optional<EncodedFrame>> encode_frame(H264Encoder& enc, const I420Picture& pic) {
  // The last size is updated before `configure` can fail. `force_key_` is cleared only after it
  // succeeds, so a failed size change still leaves the key frame due.
  if (pic.width != enc.last_width_ || pic.height != enc.last_height_) {
    enc.last_width_ = pic.width;
    enc.last_height_ = pic.height;
    enc.force_key_ = true;
  }
  if (pic.width != enc.setup_width_ || pic.height != enc.setup_height_) {
    if (auto s = enc.configure(pic.width, pic.height); !s) return s.error();
  }
  if (enc.force_key_) {
    enc.encoder_->ForceIntraFrame(true);
    enc.force_key_ = false;
  }
  SSourcePicture src{};
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = static_cast<int>(pic.width);
  src.iPicHeight = static_cast<int>(pic.height);
  src.iStride[0] = static_cast<int>(pic.width);
  // The planes are packed without row padding, so strides equal plane widths. An odd width rounds
  // chroma up: 641 gives 641 − 320 = 321.
  src.iStride[1] = src.iStride[2] = static_cast<int>(pic.chroma_width());
  // OpenH264's picture struct takes non-const pointers. It borrows the planes, so `pic` must stay
  // alive until EncodeFrame returns.
  src.pData[0] = const_cast<unsigned char*>(pic.y.data());
  src.pData[1] = const_cast<unsigned char*>(pic.u.data());
  src.pData[2] = const_cast<unsigned char*>(pic.v.data());
  src.uiTimeStamp = 0;
  SFrameBSInfo info{};
  if (int rc = enc.encoder_->EncodeFrame(&src, &info); rc != 0) return make_error(fmt::format("EncodeFrame failed: {}", rc));
  bool key;
  switch (info.eFrameType) {
    case videoFrameTypeIDR:
    case videoFrameTypeI: key = true; break;
    case videoFrameTypeP:
    case videoFrameTypeIPMixed: key = false; break;
    default: return std::optional<EncodedFrame>{};  // skipped by rate control
  }
  EncodedFrame out{{}, key, pic.width, pic.height};
  out.data.reserve(static_cast<std::size_t>(std::max(info.iFrameSizeInBytes, 0)));
  for (int l = 0; l < info.iLayerNum; ++l) {
    const auto& layer = info.sLayerInfo[l];
    std::size_t size = 0;
    // A layer's NAL units lie back to back in `pBsBuf`, so the sum of their lengths is the number
    // of bytes to copy: units of 12, 4 and 900 bytes give 916.
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    out.data.insert(out.data.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  if (out.data.empty()) return std::optional<EncodedFrame>{};
  return std::optional<EncodedFrame>(std::move(out));
}

}  // namespace tovra::video
