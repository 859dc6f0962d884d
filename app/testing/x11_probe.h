#pragma once
// Looks at the test's X server from outside the client: finds a window by its
// class, reads its title and size, and samples its pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The whole window, 0xRRGGBB row by row from the top (empty when it can't
  // be read); for a picture of what a failing test saw.
  std::vector<std::uint32_t> pixels(const X11Window& w);
  // Gives each of the text's characters that no key types a spare key of its
  // own, so that xdotool types them without remapping a key per character
  // (a client slow to read the event would see the next remap and type the
  // wrong character). False when there are not enough spare keys.
  bool map_characters(std::u32string_view text);
  // Waits until the pixel has the colour (the client may still be drawing).
  bool wait_pixel(const X11Window& w, int x, int y, std::uint32_t rgb, double timeout_s = 20);
  // Moves the pointer to (x, y) inside the window.
  void move_pointer(const X11Window& w, int x, int y);
  // Moves the pointer to the screen's bottom-right corner, where no view
  // reacts to it (a test before may have left it over a button).
  void park_pointer();
  // Asks the window to close as a window manager would.
  void close(const X11Window& w);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace tovra::test
