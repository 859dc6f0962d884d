#include "app/base/background.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tovra::app {
namespace {

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct Workers {
  std::mutex mu;  // guards list
  std::vector<Worker> list;
};

// Never destroyed: a worker may still be running when static destructors
// run, and a destroyed joinable thread would end the process.
Workers& workers() {
  static Workers* const w = new Workers;
  return *w;
}

}  // namespace

void start_background(const char* name, std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([name, job = std::move(job), done] {
    pthread_setname_np(pthread_self(), name);
    job();
    done->store(true);
  });
  Workers& w = workers();
  std::vector<Worker> finished;
  {
    std::lock_guard lock(w.mu);
    // Those done are joined now (at once), so the list stays short.
    for (auto it = w.list.begin(); it != w.list.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = w.list.erase(it);
      } else {
        ++it;
      }
    }
    w.list.push_back(Worker{std::move(t), std::move(done)});
  }
  for (auto& f : finished) f.thread.join();
}

void join_background() {
  Workers& w = workers();
  for (;;) {
    std::vector<Worker> taken;
    {
      std::lock_guard lock(w.mu);
      taken = std::exchange(w.list, {});
    }
    if (taken.empty()) return;
    // A worker may start another: the loop takes those too.
    for (auto& t : taken) t.thread.join();
  }
}

}  // namespace tovra::app
