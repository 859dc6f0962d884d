/*
 * Reads a picture from the X11 clipboard by acting as a small client of its own.
 * read_clipboard_picture opens a connection, asks the owner which formats it offers, fetches the
 * PNG and decodes it; paste_clipboard_image checks the size and encodes the pixels again. Every
 * exchange follows the same order: convert asks and waits for the answer, then take_property reads
 * and deletes the property. Connection closes everything on each early return.
 */
#include "app/images/clipboard_image.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "app/images/codecs.h"
#include "app/images/decode.h"

// Xlib defines macros (Status, None, Success) that clash with our names: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tovra::images {
namespace {

using Clock = std::chrono::steady_clock;
// The owner answers each step quickly unless it hangs; a stalled transfer is given up.
constexpr auto kStepTimeout = std::chrono::seconds(3);
// A PNG larger than this is not what a paste of a picture should bring.
constexpr std::size_t kMaxTransfer = 64u << 20;

// Shared by the whole process and counted when an incremental transfer starts, whether or not it
// completes.
std::atomic<std::uint64_t> incremental_reads{0};

// The window has to go before the display connection it belongs to. Either may be unset when setup
// stopped early.
struct Connection {
  Display* dpy = nullptr;
  Window win = 0;
  ~Connection() {
    if (!dpy) return;
    if (win) XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
  }
};

// Waits for an event that `match` accepts, up to the step timeout.
template <class Match>
bool wait_event(Display* dpy, XEvent& ev, Match&& match) {
  // Fixed once per call, so a stream of unrelated events can't extend the wait.
  const auto deadline = Clock::now() + kStepTimeout;
  for (;;) {
    // Xlib may already have read events into its own queue, where poll can't see them, so the
    // queue is emptied before sleeping. Events that don't match are dropped.
    while (XPending(dpy) > 0) {
      XNextEvent(dpy, &ev);
      if (match(ev)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, int(left));
  }
}

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> data;  // items of `format` bits, as Xlib hands them (longs for 32)
  unsigned long items = 0;
};

// Reads the whole property in one go and deletes it. A missing property still counts as success
// and gives an empty Property; nullopt means the request itself failed.
std::optional<Property> take_property(Display* dpy, Window win, Atom prop) {
  Property p;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(dpy, win, prop, 0, LONG_MAX / 4, True, AnyPropertyType, &p.type, &p.format, &p.items, &after,
                         &raw) != Success)
    return std::nullopt;
  std::unique_ptr<unsigned char, int (*)(void*)> hold(raw, XFree);
  if (raw && p.items > 0) {
    // Xlib stores 32-bit items as longs, so where a long has 8 bytes, 3 atoms take 24 bytes, not
    // 12.
    const std::size_t unit = p.format == 32 ? sizeof(long) : std::size_t(p.format / 8);
    p.data.assign(raw, raw + p.items * unit);
  }
  return p;
}

// Asks the owner to convert the clipboard to `target` into `prop` and waits for its answer.
bool convert(Connection& c, Atom clipboard, Atom target, Atom prop) {
  XConvertSelection(c.dpy, clipboard, target, prop, c.win, CurrentTime);
  XFlush(c.dpy);
  XEvent ev;
  if (!wait_event(c.dpy, ev, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == c.win && e.xselection.selection == clipboard;
      }))
    return false;
  // An owner that can't deliver the format answers with property None.
  return ev.xselection.property != None && ev.xselection.target == target;
}

// A small picture arrives in the property directly. For a large one the owner announces INCR, then
// writes a chunk each time the previous one is deleted, and ends with an empty one.
std::optional<std::vector<std::uint8_t>> read_png_target(Connection& c, Atom clipboard, Atom png, Atom prop) {
  const Atom incr = XInternAtom(c.dpy, "INCR", False);
  if (!convert(c, clipboard, png, prop)) return std::nullopt;
  auto first = take_property(c.dpy, c.win, prop);  // deleting it starts an incremental transfer
  if (!first) return std::nullopt;
  XFlush(c.dpy);
  if (first->type != incr) {
    if (first->format != 8) return std::nullopt;
    return std::vector<std::uint8_t>(first->data.begin(), first->data.end());
  }
  ++incremental_reads;
  std::vector<std::uint8_t> out;
  for (;;) {
    XEvent ev;
    // Deleting a chunk raises a PropertyNotify as well, hence the test for a new value. The event
    // for the INCR announcement itself was already dropped while convert waited. The timeout
    // starts anew for each chunk.
    if (!wait_event(c.dpy, ev, [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == c.win && e.xproperty.atom == prop &&
                 e.xproperty.state == PropertyNewValue;
        }))
      return std::nullopt;
    auto chunk = take_property(c.dpy, c.win, prop);
    XFlush(c.dpy);
    if (!chunk) return std::nullopt;
    if (chunk->items == 0) return out;
    // The total is checked before appending, so the buffer never grows past the limit.
    if (chunk->format != 8 || out.size() + chunk->data.size() > kMaxTransfer) return std::nullopt;
    out.insert(out.end(), chunk->data.begin(), chunk->data.end());
  }
}

}  // namespace

std::uint64_t clipboard_incremental_reads() { return incremental_reads.load(); }

// The sides are checked first so that the product can't overflow. A 2 by 3 picture needs exactly
// 24 bytes; zero sides are refused explicitly, as they would otherwise match an empty buffer.
ClipboardFit clipboard_picture_fit(std::uint64_t width, std::uint64_t height, std::uint64_t byte_count) {
  if (width > kMaxDecodeSide || height > kMaxDecodeSide) return ClipboardFit::TooLarge;
  if (width == 0 || height == 0 || width * height * 4 != byte_count) return ClipboardFit::WrongSize;
  return ClipboardFit::Fits;
}

std::optional<ClipboardPicture> read_clipboard_picture() {
  Connection c;
  c.dpy = XOpenDisplay(nullptr);
  if (!c.dpy) return std::nullopt;
  const Atom clipboard = XInternAtom(c.dpy, "CLIPBOARD", False);
  const Atom targets = XInternAtom(c.dpy, "TARGETS", False);
  const Atom png = XInternAtom(c.dpy, "image/png", False);
  const Atom prop = XInternAtom(c.dpy, "TOVRA_PASTE", False);
  if (XGetSelectionOwner(c.dpy, clipboard) == None) return std::nullopt;
  c.win = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, 1, 1, 0, 0, 0);
  // Without this mask the window would get no PropertyNotify events and an incremental transfer
  // would time out. It must be set before the first conversion.
  XSelectInput(c.dpy, c.win, PropertyChangeMask);

  if (!convert(c, clipboard, targets, prop)) return std::nullopt;
  auto offered = take_property(c.dpy, c.win, prop);
  if (!offered || offered->format != 32) return std::nullopt;
  bool has_png = false;
  for (unsigned long i = 0; i < offered->items; ++i) {
    long atom = 0;
    // The atoms sit in a byte vector as longs, so each is copied out by its long-sized offset.
    std::memcpy(&atom, offered->data.data() + i * sizeof(long), sizeof(long));
    if (Atom(atom) == png) has_png = true;
  }
  if (!has_png) return std::nullopt;

  auto bytes = read_png_target(c, clipboard, png, prop);
  if (!bytes) return std::nullopt;
  // The decoder goes by the leading bytes, not by the format the owner claimed.
  auto img = decode_still(*bytes);
  if (!img) return std::nullopt;
  return ClipboardPicture{img->width, img->height, std::move(img->pixels)};
}

std::optional<std::vector<std::uint8_t>> paste_clipboard_image() {
  auto picture = read_clipboard_picture();
  // The fit check has to precede the narrowing to 32 bits below, and the byte count is taken
  // before the pixels are moved out.
  if (!picture || clipboard_picture_fit(picture->width, picture->height, picture->rgba.size()) != ClipboardFit::Fits)
    return std::nullopt;
  RgbaImage img{static_cast<std::uint32_t>(picture->width), static_cast<std::uint32_t>(picture->height),
                std::move(picture->rgba)};
  auto out = encode_png(img);
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace tovra::images
