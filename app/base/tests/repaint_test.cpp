#include "app/base/repaint.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tovra::app {
namespace {
using Clock = RepaintSignal::Clock;
using namespace std::chrono_literals;

TEST(Repaint, EarliestRequestWinsAndOnlyLoweringWakes) {
  RepaintSignal s;
  int wakes = 0;
  s.attach([&] { ++wakes; });
  EXPECT_EQ(s.deadline(), Clock::time_point::max());
  const auto t = Clock::now();
  s.request_at(t + 250ms);
  EXPECT_EQ(s.deadline(), t + 250ms);
  s.request_at(t + 1s);  // later: no change, no wake
  EXPECT_EQ(s.deadline(), t + 250ms);
  s.request_at(t + 10ms);
  EXPECT_EQ(s.deadline(), t + 10ms);
  EXPECT_EQ(wakes, 2);
  s.clear();
  EXPECT_EQ(s.deadline(), Clock::time_point::max());
  s.detach();
  s.request_now();  // after the window is gone: recorded, nobody woken
  EXPECT_EQ(wakes, 2);
}

TEST(Repaint, CallbackFromManyThreads) {
  auto s = std::make_shared<RepaintSignal>();
  std::atomic<int> wakes{0};
  s->attach([&] { ++wakes; });
  RepaintCallback cb = make_repaint_callback(s);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([cb] {
      for (int j = 0; j < 100; ++j) cb();
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(s->deadline(), Clock::now());
  EXPECT_GE(wakes.load(), 1);
}

TEST(Repaint, AWeakCallbackOutlivesItsSignalQuietly) {
  auto s = std::make_shared<RepaintSignal>();
  RepaintCallback cb = weak_repaint(*s);
  cb();
  EXPECT_LE(s->deadline(), Clock::now());
  s.reset();
  cb();  // the window is gone: nothing to ask, nothing touched
  RepaintSignal plain;  // not shared: its weak callback never asks
  weak_repaint(plain)();
  EXPECT_EQ(plain.deadline(), Clock::time_point::max());
}

}  // namespace
}  // namespace tovra::app
