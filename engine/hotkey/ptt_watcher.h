#pragma once
// The push-to-talk key watcher. A dedicated thread, "tovra-ptt", polls the X
// server's keyboard and pointer state every 8 ms (the same whichever window
// has the focus) and publishes one held flag, which the audio capture's
// transmit gate reads. Each change of the flag asks the interface to repaint
// once. A change of the key name takes effect at the next poll.
//
// Threads: the watcher's own; the key name's mutex is held only to copy the
// text; the stop and held flags are atomics. The repaint callback runs on the
// watcher's thread and must be safe to call from any thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tovra::hotkey {

inline constexpr std::chrono::milliseconds POLL_EVERY{8};
inline constexpr const char* LOG_TARGET = "tovra_engine::hotkey";
inline constexpr const char* NO_DISPLAY_TEXT = "push-to-talk unavailable: can't read keyboard state";

// The chosen key's name, written by the engine, read by the watcher.
class KeyName {
 public:
  explicit KeyName(std::string name = "Grave") : name_(std::move(name)) {}
  std::string get() const {
    std::lock_guard lock(mutex_);
    return name_;
  }
  void set(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }

 private:
  mutable std::mutex mutex_;  // guards name_; held only to copy it
  std::string name_;
};

// The watcher's body. Opens the default X display (no name: $DISPLAY); when
// it cannot, logs NO_DISPLAY_TEXT once at warn level under LOG_TARGET and
// returns with `held` untouched (false). Otherwise, until `stop` is set:
// reads the key name; "Mouse4"/"Mouse5" are held while the pointer's button
// mask has that button; a key of the table is held while its bit is set in
// the keymap; any other name is never held. A result that differs from the
// last one is stored into `held`, then `repaint` runs. Sleeps POLL_EVERY
// between polls; closes the display when done.
void run_ptt_watcher(const std::atomic<bool>& stop, const KeyName& key, std::atomic<bool>& held,
                     const std::function<void()>& repaint);

// A running watcher thread; stopping it (or destroying it) sets the stop
// flag and joins the thread.
class PttWatcher {
 public:
  PttWatcher(std::string key, std::shared_ptr<std::atomic<bool>> held, std::function<void()> repaint);
  ~PttWatcher();
  PttWatcher(const PttWatcher&) = delete;
  PttWatcher& operator=(const PttWatcher&) = delete;

  // The key to watch from the next poll on. Thread: any.
  void set_key(std::string name);
  // Thread: any; idempotent.
  void stop();

 private:
  std::atomic<bool> stop_{false};
  KeyName key_;
  std::shared_ptr<std::atomic<bool>> held_;
  std::function<void()> repaint_;
  std::thread thread_;  // last: starts once the members above exist
};

// Starts the thread "tovra-ptt" watching `key`, publishing into `held`.
std::unique_ptr<PttWatcher> start_watcher(std::string key, std::shared_ptr<std::atomic<bool>> held,
                                          std::function<void()> repaint);

}  // namespace tovra::hotkey
