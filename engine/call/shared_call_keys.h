#pragma once
// The key state of one call behind its one lock, shared by reference count
// between the call life cycle, the packet sinks (producer threads) and the
// receive tasks, with the monotonic clock they all read.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "proto/crypto/call_keys.h"

namespace tovra::call {

using MonoTime = crypto::MonoTime;
// The monotonic clock of a call; tests inject their own. Thread: any.
using MonoClock = std::function<MonoTime()>;

class SharedCallKeys;

// The lock on a call's keys, held for one seal, open or key operation and
// never while waiting. Null (false) once the call ended.
class KeysGuard {
 public:
  explicit operator bool() const { return keys_ != nullptr; }
  crypto::CallKeys& operator*() const { return *keys_; }
  crypto::CallKeys* operator->() const { return keys_; }

 private:
  friend class SharedCallKeys;
  KeysGuard(std::unique_lock<std::mutex> lock, crypto::CallKeys* keys) : lock_(std::move(lock)), keys_(keys) {}
  std::unique_lock<std::mutex> lock_;
  crypto::CallKeys* keys_;
};

class SharedCallKeys {
 public:
  explicit SharedCallKeys(crypto::CallKeys keys, MonoClock clock = {})
      : clock_(std::move(clock)), keys_(std::move(keys)) {}

  // Locks the keys. Thread: any; never together with the engine's call slot
  // or the mixer.
  KeysGuard lock() {
    std::unique_lock l(mutex_);
    crypto::CallKeys* k = keys_ ? &*keys_ : nullptr;
    return KeysGuard(std::move(l), k);
  }

  // Ends the call for every holder at once: the keys are destroyed (their
  // secrets wipe themselves), so a sink or task still holding this object
  // seals and opens nothing more. Thread: any.
  void end() {
    std::lock_guard l(mutex_);
    keys_.reset();
  }

  MonoTime now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

 private:
  const MonoClock clock_;
  // Guards keys_. Taken alone: never while the call slot or the mixer lock
  // is held, and neither is taken while it is held.
  std::mutex mutex_;
  std::optional<crypto::CallKeys> keys_;
};

}  // namespace tovra::call
