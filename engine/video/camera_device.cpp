/*
 * Finds Video4Linux2 cameras, runs one as a memory-mapped stream and turns its buffers into packed
 * RGB. Opening flattens the driver's formats, sizes and rates into one list of modes, ranks them,
 * sets the winner and keeps the format and size the driver answered with. A Camera owns the
 * descriptor and the mapped buffers: start() maps and queues them, after which next_buffer() takes
 * a filled one, copies it and hands it back to the driver. Decoding keeps no state, so the caller
 * passes the format and size from mode() along with the bytes.
 */
#include "engine/video/camera_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <tuple>

namespace tovra::video::camera {
namespace {

// Subtracts the smaller from the larger because unsigned subtraction would wrap: 640 against 1280
// gives 640. The 64-bit result lets closest_mode add two distances without overflow.
std::uint64_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// Doubles as the filter for what decode_to_rgb can handle: offered_modes skips a format that maps
// to nothing, and open() refuses one the driver substituted.
std::optional<CameraFormat> from_fourcc(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG: return CameraFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV: return CameraFormat::Yuyv;
    case V4L2_PIX_FMT_NV12: return CameraFormat::Nv12;
    case V4L2_PIX_FMT_RGB24: return CameraFormat::RawRgb;
    case V4L2_PIX_FMT_BGR24: return CameraFormat::RawBgr;
    default: return std::nullopt;
  }
}

std::uint32_t to_fourcc(CameraFormat f) {
  switch (f) {
    case CameraFormat::Mjpeg: return V4L2_PIX_FMT_MJPEG;
    case CameraFormat::Yuyv: return V4L2_PIX_FMT_YUYV;
    case CameraFormat::Nv12: return V4L2_PIX_FMT_NV12;
    case CameraFormat::RawRgb: return V4L2_PIX_FMT_RGB24;
    case CameraFormat::RawBgr: return V4L2_PIX_FMT_BGR24;
  }
  return 0;
}

// A signal can interrupt an ioctl before it has done its work, so EINTR is retried. Other failures
// come back as -1 with errno still set for os_error.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

// Reads errno, so it has to run before any other call that could overwrite it.
std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The interval is seconds per frame, so the rate is its inverse, rounded down: 1001/30000 gives
// 29. A zero numerator yields 0 instead of a division by zero.
std::uint32_t fps_of(const v4l2_fract& interval) {
  return interval.numerator == 0 ? 0 : interval.denominator / interval.numerator;
}

// The rates one size offers; for a range, its fastest and the requested rate
// inside it.
std::vector<std::uint32_t> rates(int fd, std::uint32_t fourcc, std::uint32_t w, std::uint32_t h, std::uint32_t want) {
  std::vector<std::uint32_t> out;
  v4l2_frmivalenum iv{};
  iv.pixel_format = fourcc;
  iv.width = w;
  iv.height = h;
  // The driver fails the call for an index past its last entry, which ends the loop.
  for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      out.push_back(fps_of(iv.discrete));
    } else {
      // The shortest interval is the highest rate, so min gives the fastest. A range of 1/60 to
      // 1/5 s with 30 wanted adds 60 and 30; with 90 wanted it adds only 60.
      const std::uint32_t fastest = fps_of(iv.stepwise.min), slowest = fps_of(iv.stepwise.max);
      out.push_back(fastest);
      if (want >= slowest && want <= fastest) out.push_back(want);
      break;
    }
  }
  // offered_modes adds one mode per rate, so an empty list here would drop the size altogether.
  if (out.empty()) out.push_back(30);  // a driver that lists no rates
  return out;
}

std::vector<CameraMode> offered_modes(int fd, std::uint32_t want_w, std::uint32_t want_h, std::uint32_t want_fps) {
  std::vector<CameraMode> modes;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    auto format = from_fourcc(desc.pixelformat);
    if (!format) continue;
    v4l2_frmsizeenum fs{};
    fs.pixel_format = desc.pixelformat;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (fs.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(fs.discrete.width, fs.discrete.height);
      } else {
        const auto& s = fs.stepwise;
        // A range becomes two candidates: its largest size, and the request clamped into it. With
        // a maximum of 1920x1080, a request for 2560x720 adds 1920x1080 and 1920x720. The range's
        // step is not applied, and the driver may still adjust the size when the format is set.
        sizes.emplace_back(s.max_width, s.max_height);
        sizes.emplace_back(std::clamp(want_w, s.min_width, s.max_width), std::clamp(want_h, s.min_height, s.max_height));
        break;
      }
    }
    for (auto [w, h] : sizes)
      for (auto r : rates(fd, desc.pixelformat, w, h, want_fps)) modes.push_back({*format, w, h, r});
  }
  return modes;
}

}  // namespace

std::optional<CameraMode> closest_mode(std::span<const CameraMode> offered, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t fps) {
  // Tuples compare left to right, so size outweighs rate. For 1280x720 at 30, an offer of 1280x720
  // at 10 ranks (0, 20) and beats 640x480 at 30, which ranks (880, 0). The last element is false
  // for MJPEG, and false sorts first.
  auto rank = [&](const CameraMode& m) {
    return std::tuple(distance(m.width, width) + distance(m.height, height), distance(m.fps, fps),
                      m.format != CameraFormat::Mjpeg);
  };
  auto best = std::min_element(offered.begin(), offered.end(),
                               [&](const CameraMode& a, const CameraMode& b) { return rank(a) < rank(b); });
  if (best == offered.end()) return std::nullopt;
  return *best;
}

std::optional<CameraMode> fastest_mode(std::span<const CameraMode> offered) {
  // The largest rank wins here, so the MJPEG test is the reverse of the one in closest_mode.
  // Format precedes size: at equal rates, 640x480 MJPEG beats 1920x1080 YUYV. Widening first keeps
  // the area from overflowing 32 bits.
  auto rank = [](const CameraMode& m) {
    return std::tuple(m.fps, m.format == CameraFormat::Mjpeg, std::uint64_t{m.width} * m.height);
  };
  auto best = std::max_element(offered.begin(), offered.end(),
                               [&](const CameraMode& a, const CameraMode& b) { return rank(a) < rank(b); });
  if (best == offered.end()) return std::nullopt;
  return *best;
}

std::vector<CameraInfo> list_devices() {
  std::vector<CameraInfo> out;
  for (std::uint32_t i = 0; i < 64; ++i) {
    const auto path = fmt::format("/dev/video{}", i);
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Device numbers can have gaps, so a node that doesn't open is skipped and the scan goes on.
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // capabilities covers the whole physical device, while device_caps, valid only when the flag
      // is set, covers this node. One camera can expose several nodes, and not all of them capture
      // video.
      const auto caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      // Streaming is required because start() relies on mapped buffers. The name is read with
      // strnlen so that it ends at the array's bound even without a terminator.
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
        out.push_back({i, std::string(reinterpret_cast<const char*>(cap.card),
                                      strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card))});
    }
    ::close(fd);
  }
  return out;
}

Result<RgbPicture> decode_to_rgb(CameraFormat format, std::span<const std::uint8_t> data, std::uint32_t width,
                                 std::uint32_t height) {
  RgbPicture out{width, height, {}};
  const std::size_t pixels = std::size_t{width} * height;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  auto short_buffer = [&](std::size_t need) {
    return make_error(fmt::format("short camera buffer: {} of {} bytes", data.size(), need));
  };
  switch (format) {
    case CameraFormat::Mjpeg: {
      tjhandle tj = tjInitDecompress();
      if (!tj) return make_error("libjpeg-turbo unavailable");
      int jw = 0, jh = 0, subsamp = 0, colorspace = 0;
      auto* src = const_cast<unsigned char*>(data.data());
      const auto len = static_cast<unsigned long>(data.size());
      // The size comes from the JPEG header and replaces the arguments. Checking it before the
      // resize limits the allocation to 16384 x 16384 x 3 bytes, about 805 MB.
      if (tjDecompressHeader3(tj, src, len, &jw, &jh, &subsamp, &colorspace) != 0 || jw <= 0 || jh <= 0 ||
          jw > 16384 || jh > 16384) {
        // The text is copied into a string because it must be read before the handle is destroyed.
        std::string why = tjGetErrorStr2(tj);
        tjDestroy(tj);
        return make_error(fmt::format("bad JPEG picture: {}", why));
      }
      out.width = static_cast<std::uint32_t>(jw);
      out.height = static_cast<std::uint32_t>(jh);
      out.rgb.resize(std::size_t(jw) * jh * 3);
      const int rc = tjDecompress2(tj, src, len, out.rgb.data(), jw, jw * 3, jh, TJPF_RGB, TJFLAG_FASTDCT);
      std::string why = rc != 0 ? tjGetErrorStr2(tj) : "";
      // A non-fatal code is a warning, as for a damaged frame that still decoded, and the picture
      // is kept.
      const bool fatal = rc != 0 && tjGetErrorCode(tj) == TJERR_FATAL;
      tjDestroy(tj);
      if (fatal) return make_error(fmt::format("bad JPEG picture: {}", why));
      return out;
    }
    case CameraFormat::Yuyv: {
      // Two pixels share four bytes, so an odd width rounds up to a whole pair: 5 pixels take 3
      // pairs, 12 bytes a row.
      const std::size_t need = std::size_t(w - w / 2) * 4 * height;
      if (data.size() < need) return short_buffer(need);
      // The conversion goes through a 4-byte picture, from which ARGBToRAW drops the alpha and
      // writes R, G, B.
      std::vector<std::uint8_t> bgra(pixels * 4);
      out.rgb.resize(pixels * 3);
      if (libyuv::YUY2ToARGB(data.data(), static_cast<int>(w - w / 2) * 4, bgra.data(), w * 4, w, h) != 0 ||
          libyuv::ARGBToRAW(bgra.data(), w * 4, out.rgb.data(), w * 3, w, h) != 0)
        return make_error("YUYV conversion failed");
      return out;
    }
    case CameraFormat::Nv12: {
      // A full-size Y plane is followed by interleaved U and V at half size, rounded up both ways:
      // 5x3 needs 15 + 3 * 2 * 2 = 27 bytes.
      const std::size_t need = pixels + std::size_t(w - w / 2) * 2 * (h - h / 2);
      if (data.size() < need) return short_buffer(need);
      out.rgb.resize(pixels * 3);
      if (libyuv::NV12ToRAW(data.data(), w, data.data() + pixels, (w - w / 2) * 2, out.rgb.data(), w * 3, w, h) != 0)
        return make_error("NV12 conversion failed");
      return out;
    }
    case CameraFormat::RawRgb:
    case CameraFormat::RawBgr: {
      if (data.size() < pixels * 3) return short_buffer(pixels * 3);
      out.rgb.assign(data.begin(), data.begin() + pixels * 3);
      if (format == CameraFormat::RawBgr)
        for (std::size_t i = 0; i < out.rgb.size(); i += 3) std::swap(out.rgb[i], out.rgb[i + 2]);
      return out;
    }
  }
  return make_error("unknown camera format");
}

Result<Camera> Camera::open(const std::string& index, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                            bool fastest) {
  std::uint32_t n = 0;
  const auto* end = index.data() + index.size();
  // from_chars accepts neither leading spaces nor a sign here, reports a number too big for 32
  // bits through ec, and leaves ptr short of the end for text such as "1a".
  const auto [ptr, ec] = std::from_chars(index.data(), end, n);
  // A camera is named by its number only, so no other path is ever opened.
  if (index.empty() || ec != std::errc() || ptr != end) return make_error(fmt::format("no camera \"{}\"", index));
  const auto path = fmt::format("/dev/video{}", n);
  // Non-blocking mode is what lets next_buffer get EAGAIN instead of hanging in the dequeue.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return make_error(os_error(path));
  // Until a Camera takes ownership, each error return has to close the descriptor through this.
  // The message is built before the call, so close() can't disturb its errno.
  auto fail = [fd](std::string text) {
    ::close(fd);
    return make_error(std::move(text));
  };
  const auto modes = offered_modes(fd, width, height, fps);
  const auto mode = fastest ? fastest_mode(modes) : closest_mode(modes, width, height, fps);
  if (!mode) return fail(fmt::format("{}: no MJPEG, YUYV, NV12 or RGB picture format", path));
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = mode->width;
  f.fmt.pix.height = mode->height;
  f.fmt.pix.pixelformat = to_fourcc(mode->format);
  f.fmt.pix.field = V4L2_FIELD_ANY;
  if (xioctl(fd, VIDIOC_S_FMT, &f) != 0) return fail(os_error(path + ": setting the picture format"));
  // The driver may change the request and writes its choice back into f, so format and size are
  // taken from there and not from mode.
  auto got = from_fourcc(f.fmt.pix.pixelformat);
  if (!got) return fail(fmt::format("{}: the driver chose an unsupported picture format", path));
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The interval is the inverse of the rate, 1/30 s for 30. The lower bound of 1 avoids a zero
  // denominator when fps_of gave 0.
  parm.parm.capture.timeperframe = {1, std::max<std::uint32_t>(mode->fps, 1)};
  xioctl(fd, VIDIOC_S_PARM, &parm);  // a camera of one fixed rate refuses this; its rate stands
  return Camera(fd, CameraMode{*got, f.fmt.pix.width, f.fmt.pix.height, mode->fps});
}

// Setting the source's descriptor to -1 makes its destructor return at once, so the device is
// closed and unmapped only by the new owner.
Camera::Camera(Camera&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), mode_(o.mode_), buffers_(std::move(o.buffers_)),
      streaming_(std::exchange(o.streaming_, false)) {}

Camera::~Camera() {
  if (fd_ < 0) return;
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (auto& b : buffers_) munmap(b.start, b.length);
  ::close(fd_);
}

// If a step fails, the buffers mapped so far stay in buffers_ and the destructor releases them.
Status Camera::start() {
  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return make_error(os_error("requesting buffers"));
  // Four is only a request; the driver writes back the count it granted, and the loop below uses
  // that.
  if (req.count == 0) return make_error("the camera gave no buffers");
  for (std::uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (xioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return make_error(os_error("querying a buffer"));
    void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
    if (p == MAP_FAILED) return make_error(os_error("mapping a buffer"));
    // Pushed in index order, so that next_buffer can look up a mapping by the index the driver
    // reports.
    buffers_.push_back({p, b.length});
    // Queueing gives the driver a place to write before the stream is switched on.
    if (xioctl(fd_, VIDIOC_QBUF, &b) != 0) return make_error(os_error("queueing a buffer"));
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return make_error(os_error("starting the stream"));
  streaming_ = true;
  return {};
}

Result<std::optional<std::vector<std::uint8_t>>> Camera::next_buffer(int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  const int r = poll(&p, 1, wait_ms);
  if (r < 0 && errno != EINTR) return make_error(os_error("waiting for a picture"));
  // A timeout and a signal both count as no picture yet, not as an error.
  if (r <= 0) return std::optional<std::vector<std::uint8_t>>{};
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  // poll also wakes for error conditions and revents isn't examined, so the result of this call
  // decides.
  if (xioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
    if (errno == EAGAIN) return std::optional<std::vector<std::uint8_t>>{};
    return make_error(os_error("reading a picture"));
  }
  std::optional<std::vector<std::uint8_t>> out;
  if (b.index < buffers_.size()) {
    const auto* start = static_cast<const std::uint8_t*>(buffers_[b.index].start);
    // Copied so that the buffer can go back to the driver at once. The byte count is capped at the
    // mapped length.
    out.emplace(start, start + std::min<std::size_t>(b.bytesused, buffers_[b.index].length));
  }
  // Without this the driver would run out of buffers after a few pictures. It is also reached when
  // the index was out of range and nothing was copied.
  if (xioctl(fd_, VIDIOC_QBUF, &b) != 0) return make_error(os_error("returning a buffer"));
  return out;
}

}  // namespace tovra::video::camera
