// The X11 screen source: one GetImage of the whole root window per picture,
// over XCB, whose replies carry errors per request (no process-wide error
// handler to install).
#include <xcb/xcb.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/video/capture.h"
#include "engine/video/thread_name.h"

namespace tovra::video::capture {
namespace {

// Owns the XCB connection; moving nulls the source's pointer so that it is disconnected once.
// `screen` points into setup data held by the connection and is valid only as long as it is.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  Connection() = default;
  Connection(Connection&& o) noexcept : c(std::exchange(o.c, nullptr)), screen(o.screen) {}
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

Result<Connection> connect(const std::string& display) {
  // A null name makes XCB use the DISPLAY variable.
  const char* name = display.empty() ? nullptr : display.c_str();
  int screen_number = 0;
  Connection conn;
  conn.c = xcb_connect(name, &screen_number);
  // xcb_connect returns an object even on failure, and it must still be disconnected; `conn` does
  // that on the error return.
  if (xcb_connection_has_error(conn.c)) {
    const char* env = std::getenv("DISPLAY");
    const std::string shown = name ? display : (env && *env ? env : "");
    return make_error(fmt::format("can't open the X display: {}",
                                  shown.empty() ? "no display is set" : "no connection to " + shown));
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.c));
  // Each step lowers `rem`, so reaching 0 means the server has fewer screens than the number asked
  // for. A display of ":0.1" takes one step.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return make_error("can't open the X display: its default screen is missing");
  conn.screen = it.data;
  return conn;
}

// One picture of the root window as packed B, G, R, A rows; nothing on an X
// error or a shallow or short image.
std::optional<VideoFrame> grab(const Connection& conn) {
  // The size reported when the connection was made; it is not read again, so all pictures of one
  // connection have the same size.
  const std::uint32_t w = conn.screen->width_in_pixels, h = conn.screen->height_in_pixels;
  auto cookie = xcb_get_image(conn.c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn.screen->root, 0, 0, static_cast<std::uint16_t>(w),
                              static_cast<std::uint16_t>(h), ~0u);
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(conn.c, cookie, &error);
  // Either the reply or the error is set, both allocated by XCB and freed here; freeing null does
  // nothing.
  std::free(error);
  if (!reply) return std::nullopt;
  std::optional<VideoFrame> out;
  const std::size_t need = std::size_t{w} * h * 4;
  const int length = xcb_get_image_data_length(reply);
  // The copy assumes 4 bytes a pixel. At 1920x1080 that is 8,294,400 bytes, so an image packed at
  // 3 bytes (6,220,800) is refused.
  if (reply->depth >= 24 && length >= 0 && static_cast<std::size_t>(length) >= need) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    out.emplace(VideoFrame{std::vector<std::uint8_t>(data, data + need), w, h, PixelFormat::Bgra});
  }
  std::free(reply);
  return out;
}

}  // namespace

Result<ScreenSize> x11_screen_size(const std::string& display) {
  auto conn = connect(display);
  if (!conn) return conn.error();
  return ScreenSize{conn->screen->width_in_pixels, conn->screen->height_in_pixels};
}

Result<CaptureHandle> start_x11_capture(const std::string& display, std::uint32_t fps, std::shared_ptr<FrameSlot> slot) {
  // Connecting before the thread starts lets a bad display come back to the caller as an error.
  auto conn = connect(display);
  if (!conn) return conn.error();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The connection moves into the thread's closure, which alone uses it and closes it when the
  // thread ends.
  std::thread thread([conn = std::move(*conn), slot = std::move(slot), stop, fps] {
    name_this_thread("tovra-x11capture");
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(fps, 1)));
    auto next = Clock::now();
    while (!stop->load()) {
      // A failed grab leaves the slot as it was and is tried again at the next tick.
      if (auto frame = grab(conn)) slot->put(std::move(*frame));
      next += interval;
      const auto now = Clock::now();
      if (next <= now) {
        next = now;  // a slow server lowers the rate instead of queuing grabs
      } else {
        // A stop is seen only after this sleep, so it can take up to one interval, about 33 ms at
        // 30 fps.
        std::this_thread::sleep_until(next);
      }
    }
  });
  return CaptureHandle(std::move(stop), std::move(thread));
}

}  // namespace tovra::video::capture
