#pragma once
// The engine's blocking work: jobs that may wait for seconds (opening a
// camera, starting capture and encoder threads) and the release of stopped
// tracks (joining their threads). Each runs on a thread of its own, away
// from the interface and the network tasks; the engine counts them so that
// its drop can wait for them while its runtime still runs, since a track
// holds a sender task of that runtime.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tovra::lib {

class BlockingJobs {
 public:
  // Runs `job` on a new thread named `name` ("tovra-blocking",
  // "tovra-teardown"); when no thread can be started, on the caller's
  // thread. Thread: any.
  void run(const std::string& name, std::function<void()> job);
  // Waits until no job runs, at most `limit`; true when none runs.
  bool wait_idle(std::chrono::milliseconds limit);
  // Jobs running now.
  int running() const;

 private:
  struct Count {
    mutable std::mutex mu;  // guards running; a leaf lock
    std::condition_variable idle;
    int running = 0;
  };
  // Shared with the job threads, which may outlive the engine's record.
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

}  // namespace tovra::lib
