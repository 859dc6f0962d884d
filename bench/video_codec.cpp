// Video encoding and decoding costs, per frame, in milliseconds:
// - encode at 1080p (screen, Smooth: 1928 × 1080 box, 60 fps, 6 Mbit/s) and
//   720p (camera, Standard: 1280 × 720, 30 fps, 1.5 Mbit/s) through the
//   engine's path (fit, scale, colour conversion, encode_frame), beside
//   OpenH264's EncodeFrame called directly with the same settings on
//   pictures converted to I420 beforehand;
// - decode (decode_packet: DecodeFrameNoDelay plus conversion to RGBA)
//   beside DecodeFrameNoDelay called directly on the same packets;
// - a 10 s run of the test pattern at 1920 × 1080, 60 fps, through the
//   encoder thread: frames encoded per second and pictures dropped (replaced
//   in the slot before the encoder took them).
// Optional first argument: the run length in seconds (default 10).
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/video/frame_convert.h"
#include "engine/video/h264_decoder.h"
#include "engine/video/h264_encoder.h"
#include "engine/video/test_pattern.h"
#include "engine/video/video_encoder.h"

using namespace tovra;
using namespace tovra::video;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 120;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::vector<VideoFrame> pattern_frames(std::uint32_t w, std::uint32_t h, PixelFormat format, int count) {
  const auto bg = capture::pattern_background(w, h);
  std::vector<VideoFrame> out;
  for (int n = 0; n < count; ++n) {
    VideoFrame f{{}, w, h, PixelFormat::Rgba};
    capture::draw_pattern_frame(f.data, bg, w, h, static_cast<std::uint64_t>(n));
    if (format == PixelFormat::Rgb) {
      std::vector<std::uint8_t> rgb;
      rgb.reserve(std::size_t{w} * h * 3);
      for (std::size_t i = 0; i < f.data.size(); i += 4) rgb.insert(rgb.end(), {f.data[i], f.data[i + 1], f.data[i + 2]});
      f = VideoFrame{std::move(rgb), w, h, PixelFormat::Rgb};
    }
    out.push_back(std::move(f));
  }
  return out;
}

struct EncodeFigures {
  double engine_ms = 0, raw_ms = 0;
  std::vector<std::vector<std::uint8_t>> packets;
  Size size;
};

EncodeFigures encode_case(const VideoParams& params, const std::vector<VideoFrame>& frames) {
  EncodeFigures fig;
  // The engine's path, from the captured picture.
  auto enc = H264Encoder::create(params);
  auto start = Clock::now();
  for (const auto& f : frames) {
    const auto size = fit_size(f.width, f.height, params.max_width, params.max_height);
    auto scaled = scale_frame(f, size.width, size.height);
    auto pic = to_i420(scaled->has_value() ? **scaled : f);
    auto out = encode_frame(**enc, *pic);
    if (out && out->has_value()) fig.packets.push_back((*out)->data);
    fig.size = size;
  }
  fig.engine_ms = ms_since(start) / double(frames.size());

  // OpenH264 alone, on pictures converted beforehand.
  std::vector<I420Picture> pictures;
  for (const auto& f : frames) {
    auto scaled = scale_frame(f, fig.size.width, fig.size.height);
    pictures.push_back(*to_i420(scaled->has_value() ? **scaled : f));
  }
  ISVCEncoder* raw = nullptr;
  WelsCreateSVCEncoder(&raw);
  SEncParamExt p;
  raw->GetDefaultParams(&p);
  fill_encoder_params(params, fig.size.width, fig.size.height, p);
  int trace = 0;
  raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  raw->InitializeExt(&p);
  start = Clock::now();
  for (auto& pic : pictures) {
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = static_cast<int>(pic.width);
    src.iPicHeight = static_cast<int>(pic.height);
    src.iStride[0] = static_cast<int>(pic.width);
    src.iStride[1] = src.iStride[2] = static_cast<int>(pic.chroma_width());
    src.pData[0] = pic.y.data();
    src.pData[1] = pic.u.data();
    src.pData[2] = pic.v.data();
    SFrameBSInfo info{};
    raw->EncodeFrame(&src, &info);
  }
  fig.raw_ms = ms_since(start) / double(pictures.size());
  raw->Uninitialize();
  WelsDestroySVCEncoder(raw);
  return fig;
}

void decode_case(const char* name, const std::vector<std::vector<std::uint8_t>>& packets) {
  auto dec = H264Decoder::create();
  auto start = Clock::now();
  int shown = 0;
  for (const auto& p : packets) {
    auto out = decode_packet(**dec, p);
    if (out && out->has_value()) ++shown;
  }
  const double engine = ms_since(start) / double(packets.size());
  ISVCDecoder* raw = nullptr;
  WelsCreateDecoder(&raw);
  SDecodingParam dp{};
  dp.eEcActiveIdc = ERROR_CON_DISABLE;
  raw->Initialize(&dp);
  start = Clock::now();
  for (const auto& p : packets) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    raw->DecodeFrameNoDelay(p.data(), static_cast<int>(p.size()), planes, &info);
  }
  const double bare = ms_since(start) / double(packets.size());
  raw->Uninitialize();
  WelsDestroyDecoder(raw);
  std::printf("decode %-28s %8.2f ms %8.2f ms %+9.0f%%   (%d of %zu shown)\n", name, engine, bare,
              (engine / bare - 1) * 100, shown, packets.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::printf("video coding per frame (%d frames of the moving test pattern)\n", kFrames);
  std::printf("%-35s %11s %11s %10s\n", "", "engine", "OpenH264", "overhead");

  const VideoParams smooth{1928, 1080, 60, 6'000'000, true};
  const VideoParams camera{1280, 720, 30, 1'500'000, false};
  auto screen = encode_case(smooth, pattern_frames(1920, 1080, PixelFormat::Rgba, kFrames));
  std::printf("encode 1080p screen (Smooth)         %8.2f ms %8.2f ms %+9.0f%%\n", screen.engine_ms, screen.raw_ms,
              (screen.engine_ms / screen.raw_ms - 1) * 100);
  auto cam = encode_case(camera, pattern_frames(1280, 720, PixelFormat::Rgb, kFrames));
  std::printf("encode 720p camera (Standard)        %8.2f ms %8.2f ms %+9.0f%%\n", cam.engine_ms, cam.raw_ms,
              (cam.engine_ms / cam.raw_ms - 1) * 100);
  decode_case("1080p screen", screen.packets);
  decode_case("720p camera", cam.packets);

  // The whole sending side at 1080p60: pattern thread, slot, encoder thread.
  auto slot = std::make_shared<FrameSlot>();
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint64_t> encoded{0};
  // The test pattern at 60 fps puts a picture every 16.7 ms; what the
  // encoder did not take was replaced in the slot.
  auto capture = capture::start_test_pattern(slot, 1920, 1080, 60);
  const auto start = Clock::now();
  {
    auto enc = spawn_encoder(smooth, std::move(capture), slot, [&](const EncodedFrame&) { ++encoded; }, {}, in_flight);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  const double elapsed = ms_since(start) / 1000.0;
  const double captured = elapsed * 60.0;
  const double got = double(encoded.load());
  std::printf("1080p60 for %.1f s: %.1f fps encoded (goal 60), %.0f of about %.0f pictures dropped\n", elapsed,
              got / elapsed, std::max(0.0, captured - got), captured);
  return 0;
}
