#pragma once
// Clang's thread-safety attributes, so that a clang build with
// -Wthread-safety checks what the engine's locks say they guard. Every other
// compiler sees nothing. The `thread_safety` build target (top CMakeLists)
// runs that check over the engine.
#include <mutex>

#if defined(__clang__)
#define TOVRA_TSA(x) __attribute__((x))
#else
#define TOVRA_TSA(x)
#endif

#define TOVRA_CAPABILITY(name) TOVRA_TSA(capability(name))
#define TOVRA_SCOPED_CAPABILITY TOVRA_TSA(scoped_lockable)
#define TOVRA_GUARDED_BY(x) TOVRA_TSA(guarded_by(x))
#define TOVRA_PT_GUARDED_BY(x) TOVRA_TSA(pt_guarded_by(x))
#define TOVRA_ACQUIRE(...) TOVRA_TSA(acquire_capability(__VA_ARGS__))
#define TOVRA_ACQUIRE_SHARED(...) TOVRA_TSA(acquire_shared_capability(__VA_ARGS__))
#define TOVRA_RELEASE(...) TOVRA_TSA(release_capability(__VA_ARGS__))
#define TOVRA_RELEASE_SHARED(...) TOVRA_TSA(release_shared_capability(__VA_ARGS__))
#define TOVRA_REQUIRES(...) TOVRA_TSA(requires_capability(__VA_ARGS__))
#define TOVRA_EXCLUDES(...) TOVRA_TSA(locks_excluded(__VA_ARGS__))
#define TOVRA_NO_THREAD_SAFETY_ANALYSIS TOVRA_TSA(no_thread_safety_analysis)

namespace tovra::state {

// std::mutex as a capability the analysis knows. BasicLockable, so a
// std::condition_variable_any can wait on it directly.
class TOVRA_CAPABILITY("mutex") Mutex {
 public:
  // The bodies are what the analysis takes on trust.
  void lock() TOVRA_ACQUIRE() TOVRA_NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
  void unlock() TOVRA_RELEASE() TOVRA_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class TOVRA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) TOVRA_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() TOVRA_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go before the scope ends; at most once.
  void unlock() TOVRA_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace tovra::state
