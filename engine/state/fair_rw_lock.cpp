/*
 * Keeps a reader count, a waiting-writer count and a writer flag under one short-held mutex, with
 * separate condition variables for readers and writers. Each wait rechecks its condition, so a
 * wakeup alone grants nothing.
 */
#include "engine/state/fair_rw_lock.h"

namespace tovra::state {

void FairSharedMutex::lock() {
  std::unique_lock lock(mutex_);
  // Counted before the wait, since this number is what holds new ordinary readers back.
  ++writers_waiting_;
  writers_cv_.wait(lock, [&] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

void FairSharedMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    writer_ = false;
  }
  // Waiting writers go first; readers check again and wait behind them.
  writers_cv_.notify_one();
  readers_cv_.notify_all();
}

void FairSharedMutex::lock_shared() {
  std::unique_lock lock(mutex_);
  readers_cv_.wait(lock, [&] { return !writer_ && writers_waiting_ == 0; });
  ++readers_;
}

void FairSharedMutex::lock_shared_recursive() {
  std::unique_lock lock(mutex_);
  readers_cv_.wait(lock, [&] { return !writer_ && (writers_waiting_ == 0 || readers_ > 0); });
  ++readers_;
}

void FairSharedMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    last = --readers_ == 0;
  }
  // Only the last reader's exit can let a writer in.
  if (last) writers_cv_.notify_one();
}

bool FairSharedMutex::writer_waiting() {
  std::lock_guard lock(mutex_);
  return writers_waiting_ > 0;
}

}  // namespace tovra::state
