#include "app/base/background.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tovra::app {
namespace {
using namespace std::chrono_literals;

// join_background returns only once every worker has ended: one still
// running when it is called, and one that worker started on its way out.
TEST(Background, JoinWaitsForEveryWorkerAlsoOnesStartedByAWorker) {
  std::atomic<bool> release{false};
  std::atomic<int> ended{0};
  std::string name;
  start_background("tovra-bg-test", [&] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    start_background("tovra-bg-test2", [&] { ended.fetch_add(1); });
    ended.fetch_add(1);
  });
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  join_background();
  releaser.join();
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(name, "tovra-bg-test");
  join_background();  // nothing left: returns at once
}

}  // namespace
}  // namespace tovra::app
