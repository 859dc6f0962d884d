#pragma once
// The camera layer: Video4Linux2 devices (/dev/videoN) opened for memory-
// mapped streaming, and the decoding of their buffers to packed RGB. Only
// this file pair talks to the kernel's camera interface.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto/result.h"

namespace tovra::video::camera {

// The frame formats the engine accepts from a camera.
enum class CameraFormat : std::uint8_t { Mjpeg, Yuyv, Nv12, RawRgb, RawBgr };

// One size and rate a camera offers in one format.
struct CameraMode {
  CameraFormat format = CameraFormat::Mjpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool operator==(const CameraMode&) const = default;
};

// The offered mode closest to width × height at fps: the smallest size
// difference first, then the smallest rate difference, then MJPEG before the
// others. Nothing when `offered` is empty.
std::optional<CameraMode> closest_mode(std::span<const CameraMode> offered, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t fps);
// The offered mode of the highest rate (MJPEG, then the larger size, among
// equals). Nothing when `offered` is empty.
std::optional<CameraMode> fastest_mode(std::span<const CameraMode> offered);

// A camera the kernel lists: its index N (/dev/videoN) and the driver's card
// name.
struct CameraInfo {
  std::uint32_t index = 0;
  std::string name;
};
// Every /dev/videoN (N < 64) that can capture video; empty when none.
std::vector<CameraInfo> list_devices();

// One buffer decoded: packed RGB, width × height × 3 bytes.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};
// MJPEG through libjpeg-turbo (its own size counts), YUYV and NV12 through
// libyuv (BT.601, limited range), raw RGB copied, raw BGR swapped. An error
// for a short or undecodable buffer.
Result<RgbPicture> decode_to_rgb(CameraFormat format, std::span<const std::uint8_t> data, std::uint32_t width,
                                 std::uint32_t height);

// An open camera. Thread: one at a time (the camera thread).
class Camera {
 public:
  // Opens the camera with index text `index` ("0" is /dev/video0) and sets it
  // to the closest mode to the request among the accepted formats, or, when
  // `fastest` is set, to its fastest mode. Errors name the device and the
  // system's reason ("/dev/video0: No such file or directory").
  static Result<Camera> open(const std::string& index, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fps, bool fastest);
  Camera(Camera&&) noexcept;
  Camera& operator=(Camera&&) = delete;
  ~Camera();

  const CameraMode& mode() const { return mode_; }
  // Maps the buffers and starts streaming.
  Status start();
  // The next filled buffer's bytes, waiting at most `wait_ms`; nothing when
  // none came in that time. An error when reading failed.
  Result<std::optional<std::vector<std::uint8_t>>> next_buffer(int wait_ms);

 private:
  Camera(int fd, CameraMode mode) : fd_(fd), mode_(mode) {}
  struct Mapping {
    void* start = nullptr;
    std::size_t length = 0;
  };
  int fd_ = -1;
  CameraMode mode_;
  std::vector<Mapping> buffers_;
  bool streaming_ = false;
};

}  // namespace tovra::video::camera
