/*
 * Watches and drives another client's windows over an X connection of its own. wait_for walks the
 * window tree and fills an X11Window, whose id and size the pixel readers, the pointer moves and
 * the close request then work from. The size is the one seen at that moment, so after a resize a
 * new wait_for has to come before pixels. No method that makes a request checks display_, so
 * callers ask ok() first. Requests without a reply wait in Xlib's buffer, which is why the methods
 * that end in one flush or sync.
 */
#include "app/testing/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tovra::test {
namespace {

std::string net_wm_name(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom prop = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so 1024 reads up to 4096 bytes. A property of another type
  // still gives Success, with n at 0, which leaves out empty and leads to the WM_NAME fallback
  // below.
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      out = name;
      XFree(name);
    }
  }
  return out;
}

// Goes depth first, with a window ahead of its own children. The whole tree is needed because a
// window manager may reparent a client's window into a frame, where it is no longer a child of the
// root.
void collect(Display* d, Window w, std::vector<Window>& out) {
  Window root, parent;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(children[i]);
    collect(d, children[i], out);
  }
  if (children) XFree(children);
}

}  // namespace

X11Probe::X11Probe() { display_ = XOpenDisplay(nullptr); }
X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(display_);
}

std::optional<X11Window> X11Probe::wait_for(const std::string& res_class, const std::string& title, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  Display* d = display_;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<Window> all;
    collect(d, DefaultRootWindow(d), all);
    for (Window w : all) {
      XClassHint hint{};
      if (!XGetClassHint(d, w, &hint)) continue;
      X11Window found;
      found.id = w;
      found.res_name = hint.res_name ? hint.res_name : "";
      found.res_class = hint.res_class ? hint.res_class : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (found.res_class != res_class) continue;
      XWindowAttributes attrs{};
      // IsViewable also requires the ancestors to be mapped, so a window inside a hidden frame is
      // passed over until a later round.
      if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) continue;
      found.title = net_wm_name(d, w);
      if (!title.empty() && found.title != title) continue;
      found.width = attrs.width;
      found.height = attrs.height;
      return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::uint32_t X11Probe::pixel(const X11Window& w, int x, int y) {
  XImage* img = XGetImage(display_, w.id, x, y, 1, 1, AllPlanes, ZPixmap);
  // A failed read gives a value that no masked 24-bit colour can equal, so wait_pixel goes on
  // polling.
  if (!img) return 0xFFFFFFFF;
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return static_cast<std::uint32_t>(p & 0xFFFFFF);
}

std::vector<std::uint32_t> X11Probe::pixels(const X11Window& w) {
  std::vector<std::uint32_t> out;
  XImage* img = XGetImage(display_, w.id, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height),
                          AllPlanes, ZPixmap);
  if (!img) return out;
  out.reserve(static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height));
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF));
  XDestroyImage(img);
  return out;
}

bool X11Probe::map_characters(std::u32string_view text) {
  int lo = 0, hi = 0;
  XDisplayKeycodes(display_, &lo, &hi);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  if (!map) return false;
  // A flat table with `per` symbols for each keycode: keycode c starts at (c - lo) * per. The copy
  // is updated below, so a character that comes twice in the text finds its key the second time.
  std::vector<KeySym> syms(map, map + static_cast<std::ptrdiff_t>(hi - lo + 1) * per);
  XFree(map);
  const auto typed = [&](KeySym k) { return std::find(syms.begin(), syms.end(), k) != syms.end(); };
  int spare = hi;
  // For example U+00E9 stays 0xE9, while U+1F604 becomes 0x0101F604.
  for (char32_t c : text) {
    // Latin-1 characters have their own key symbols, the rest are Unicode's.
    const KeySym k = c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c);
    if (typed(k)) continue;
    // The search only moves down from the highest keycode, so no spare key is handed out twice.
    for (;; --spare) {
      if (spare < lo) return false;
      const auto row = syms.begin() + static_cast<std::ptrdiff_t>(spare - lo) * per;
      if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; })) break;
    }
    // The same symbol with and without Shift, so the key gives the character either way.
    KeySym both[2] = {k, k};
    XChangeKeyboardMapping(display_, spare, 2, both, 1);
    syms[static_cast<std::size_t>(spare - lo) * std::size_t(per)] = k;
    --spare;
  }
  XSync(display_, False);
  return true;
}

bool X11Probe::wait_pixel(const X11Window& w, int x, int y, std::uint32_t rgb, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pixel(w, x, y) == rgb) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void X11Probe::move_pointer(const X11Window& w, int x, int y) {
  XWarpPointer(display_, None, w.id, 0, 0, 0, 0, x, y);
  XFlush(display_);
}

void X11Probe::park_pointer() {
  const int screen = DefaultScreen(display_);
  XWarpPointer(display_, None, RootWindow(display_, screen), 0, 0, 0, 0, DisplayWidth(display_, screen) - 1,
               DisplayHeight(display_, screen) - 1);
  XSync(display_, False);
}

void X11Probe::close(const X11Window& w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w.id;
  ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. It is only a
  // request: the window may still be there on return.
  XSendEvent(display_, w.id, False, NoEventMask, &ev);
  XFlush(display_);
}

}  // namespace tovra::test
