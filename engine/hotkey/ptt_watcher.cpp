/*
 * Polls the X server from a dedicated thread and turns key or button state into edges on a shared
 * atomic flag. The loop copies the key name afresh on each pass, so a change needs no restart.
 * Stopping is cooperative: the stop flag is seen after the current sleep, and then the display is
 * closed on the thread that opened it.
 */
#include "engine/hotkey/ptt_watcher.h"

#include <X11/Xlib.h>
#include <pthread.h>

#include <spdlog/spdlog.h>

#include "engine/hotkey/keys.h"

namespace tovra::hotkey {
namespace {

// Looked up at each call, so a logger registered later under the target is picked up.
std::shared_ptr<spdlog::logger> hotkey_log() {
  if (auto l = spdlog::get(LOG_TARGET)) return l;
  return spdlog::default_logger();
}

bool key_held(Display* display, const std::string& name) {
  auto key = find_key(name);
  if (!key) return false;
  if (key->button != 0) {
    Window root_back = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, XDefaultRootWindow(display), &root_back, &child, &root_x, &root_y, &x, &y, &mask);
    return (mask & (key->button == 4 ? Button4Mask : Button5Mask)) != 0;
  }
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // The keymap is 256 bits, one per key code: Grave, code 49, is byte 6, bit 1.
  return (static_cast<unsigned char>(keys[key->key_code / 8]) >> (key->key_code % 8)) & 1;
}

}  // namespace

void run_ptt_watcher(const std::atomic<bool>& stop, const KeyName& key, std::atomic<bool>& held,
                     const std::function<void()>& repaint) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    hotkey_log()->warn(NO_DISPLAY_TEXT);
    return;
  }
  // Matches a flag that starts false, so an idle key causes no store and no repaint.
  bool last = false;
  while (!stop.load()) {
    const bool now = key_held(display, key.get());
    if (now != last) {
      held.store(now);
      if (repaint) repaint();
      last = now;
    }
    std::this_thread::sleep_for(POLL_EVERY);
  }
  XCloseDisplay(display);
}

PttWatcher::PttWatcher(std::string key, std::shared_ptr<std::atomic<bool>> held, std::function<void()> repaint)
    : key_(std::move(key)), held_(std::move(held)), repaint_(std::move(repaint)), thread_([this] {
        pthread_setname_np(pthread_self(), "tovra-ptt");
        run_ptt_watcher(stop_, key_, *held_, repaint_);
      }) {}

PttWatcher::~PttWatcher() { stop(); }

void PttWatcher::set_key(std::string name) { key_.set(std::move(name)); }

void PttWatcher::stop() {
  stop_.store(true);
  // A thread can't join itself, so a stop made from the repaint callback only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::unique_ptr<PttWatcher> start_watcher(std::string key, std::shared_ptr<std::atomic<bool>> held,
                                          std::function<void()> repaint) {
  return std::make_unique<PttWatcher>(std::move(key), std::move(held), std::move(repaint));
}

}  // namespace tovra::hotkey
