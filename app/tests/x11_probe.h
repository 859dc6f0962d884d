#pragma once
// Looks at the test's X server from outside the client: finds a window by its
// class, reads its title and size, and samples its pixels.
#include <cstdint>
#include <optional>
#include <string>

struct _XDisplay;

namespace tovra::test {

struct X11Window {
  unsigned long id = 0;
  std::string title;      // _NET_WM_NAME, else WM_NAME
  std::string res_class;  // WM_CLASS class part
  std::string res_name;   // WM_CLASS instance part
  int width = 0, height = 0;
};

class X11Probe {
 public:
  X11Probe();  // opens $DISPLAY
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Every mapped top-level window whose WM_CLASS class is `res_class`, with
  // the given title when one is asked for; waits up to `timeout_s`.
  std::optional<X11Window> wait_for(const std::string& res_class, const std::string& title = {},
                                    double timeout_s = 30);
  // 0xRRGGBB at (x, y) inside the window.
  std::uint32_t pixel(const X11Window& w, int x, int y);
  // Waits until the pixel has the colour (the client may still be drawing).
  bool wait_pixel(const X11Window& w, int x, int y, std::uint32_t rgb, double timeout_s = 20);
  // Moves the pointer to (x, y) inside the window.
  void move_pointer(const X11Window& w, int x, int y);
  // Asks the window to close as a window manager would.
  void close(const X11Window& w);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace tovra::test
