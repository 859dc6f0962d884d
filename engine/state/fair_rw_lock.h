#pragma once
// A read-write lock around one value, fair to writers: once a writer waits,
// new ordinary readers wait behind it, so the interface's frame-long read
// cannot starve the engine's short writes. A recursive read enters beside
// readers already inside even while a writer waits, so a thread that holds
// a read can read again without deadlocking behind that writer.
//
// Not reentrant for writers; a reader must not ask for the write lock. No
// poisoning: a holder that throws releases through its guard as usual.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace tovra::state {

class FairSharedMutex {
 public:
  void lock();
  void unlock();
  // Waits while a writer holds or waits for the lock.
  void lock_shared();
  // Waits only while a writer holds the lock, or waits with no reader inside.
  void lock_shared_recursive();
  void unlock_shared();
  // Whether a writer waits now (a snapshot, for tests and diagnostics).
  bool writer_waiting();

 private:
  std::mutex mutex_;  // guards the counters below; held only briefly, a leaf lock
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  std::size_t readers_ = 0;
  std::size_t writers_waiting_ = 0;
  bool writer_ = false;
};

template <class T>
class FairRwLock {
 public:
  template <class... Args>
  explicit FairRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  FairRwLock(const FairRwLock&) = delete;
  FairRwLock& operator=(const FairRwLock&) = delete;

  // Holds a read until it ends.
  class Read {
   public:
    Read(Read&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Read& operator=(Read&&) = delete;
    ~Read() {
      if (lock_) lock_->mutex_.unlock_shared();
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    friend class FairRwLock;
    explicit Read(const FairRwLock* lock) : lock_(lock) {}
    const FairRwLock* lock_;
  };

  // Holds the write lock until it ends.
  class Write {
   public:
    Write(Write&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Write& operator=(Write&&) = delete;
    ~Write() {
      if (lock_) lock_->mutex_.unlock();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class FairRwLock;
    explicit Write(FairRwLock* lock) : lock_(lock) {}
    FairRwLock* lock_;
  };

  // The ordinary, writer-fair read (the interface's frame).
  Read read() const {
    mutex_.lock_shared();
    return Read(this);
  }
  // A read that a thread may take while it already holds one.
  Read read_recursive() const {
    mutex_.lock_shared_recursive();
    return Read(this);
  }
  Write write() {
    mutex_.lock();
    generation_.fetch_add(1, std::memory_order_relaxed);
    return Write(this);
  }
  // Counts the writes so far: a reader that saw the same number under its
  // read saw the same value, so what it worked out from it still holds.
  std::uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }
  // Whether a writer waits now (a snapshot, for tests and diagnostics).
  bool writer_waiting() const { return mutex_.writer_waiting(); }

 private:
  mutable FairSharedMutex mutex_;
  std::atomic<std::uint64_t> generation_{0};  // moved only by a writer holding mutex_
  T value_;  // guarded by mutex_
};

}  // namespace tovra::state
