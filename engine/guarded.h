#pragma once
// A value behind its own mutex, reachable only while that mutex is held:
// `lock()` gives a handle that dereferences to the value and unlocks when it
// ends; `with(fn)` runs `fn(value)` under the lock. The handle can be
// neither copied nor moved, so it cannot outlive its scope; nothing hands out
// the value otherwise.
//
// Not reentrant: a thread holding the handle must not lock again. What a
// guarded value is for, and the order in which it is taken among others,
// is said where each one is declared (EngineShared in engine.h).
#include <type_traits>
#include <utility>

#include "engine/state/thread_safety.h"

namespace tovra::state {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Holds the lock until it ends; V is T, or const T for a const Guarded.
  // The analysis cannot follow a lock handed out by a function, so the
  // handle is not a capability to it: the type itself is the check, the
  // value being reachable through nothing else.
  template <class V>
  class Handle {
   public:
    using Owner = std::conditional_t<std::is_const_v<V>, const Guarded, Guarded>;
    explicit Handle(Owner& owner) TOVRA_NO_THREAD_SAFETY_ANALYSIS : owner_(owner) { owner_.mutex_.lock(); }
    ~Handle() TOVRA_NO_THREAD_SAFETY_ANALYSIS { owner_.mutex_.unlock(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    V& operator*() const TOVRA_NO_THREAD_SAFETY_ANALYSIS { return owner_.value_; }
    V* operator->() const TOVRA_NO_THREAD_SAFETY_ANALYSIS { return &owner_.value_; }

   private:
    Owner& owner_;
  };
  using Lock = Handle<T>;
  using ConstLock = Handle<const T>;

  // The lock, held by the returned handle (`auto held = g.lock();`).
  Lock lock() { return Lock(*this); }
  ConstLock lock() const { return ConstLock(*this); }

  // Runs `fn(value)` under the lock and gives what it returns.
  template <class F>
  decltype(auto) with(F&& fn) {
    Lock held(*this);
    return std::forward<F>(fn)(*held);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    ConstLock held(*this);
    return std::forward<F>(fn)(*held);
  }

 private:
  mutable Mutex mutex_;
  T value_ TOVRA_GUARDED_BY(mutex_);
};

}  // namespace tovra::state
