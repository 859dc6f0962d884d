/*
 * Runs each job on a detached thread and counts it in a shared record, which lets a waiter learn
 * when none is left.
 */
#include "engine/blocking_jobs.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace tovra::lib {

void BlockingJobs::run(const std::string& name, std::function<void()> job) {
  {
    std::lock_guard lock(count_->mu);
    ++count_->running;
  }
  // Captures the count rather than the object, so a job may finish after the object is gone.
  auto done = [count = count_] {
    {
      std::lock_guard lock(count->mu);
      --count->running;
    }
    count->idle.notify_all();
  };
  try {
    std::thread([name, job, done]() mutable {
      // Linux takes at most 15 characters here and rejects longer names.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      job();
      job = nullptr;  // what it held goes before the job counts as done
      done();
    }).detach();
  } catch (const std::system_error&) {
    job();
    done();
  }
}

bool BlockingJobs::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(count_->mu);
  return count_->idle.wait_for(lock, limit, [&] { return count_->running <= 0; });
}

int BlockingJobs::running() const {
  std::lock_guard lock(count_->mu);
  return count_->running;
}

}  // namespace tovra::lib
