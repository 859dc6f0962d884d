// The non-awaiting datagram send: from another thread, with its outcome
// reported on the strand.
#include <gtest/gtest.h>

#include <thread>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;

TEST(PostDatagram, FromAnyThreadReportingAcceptance) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    std::atomic<int> accepted{0};
    std::vector<std::string> refused;
    std::mutex m;
    // Only a refusal takes the mutex, since the vector needs it while the atomic counter does not.
    auto done = [&](const Status& st) {
      if (st) {
        ++accepted;
      } else {
        std::lock_guard l(m);
        refused.push_back(st.message());
      }
    };
    std::thread producer([&] {
      for (std::uint8_t i = 0; i < 3; ++i) c.post_datagram(std::vector<std::uint8_t>(50, i), done);
      // Too large to send, so it must come back through `done` as the one refusal, without holding
      // up the 10-byte datagram behind it.
      c.post_datagram(std::vector<std::uint8_t>(5000, 9), done);
      c.post_datagram(std::vector<std::uint8_t>(10, 7));  // nobody asks how it went
    });
    producer.join();
    for (std::uint8_t i = 0; i < 3; ++i) {
      auto d = co_await s.read_datagram();
      EXPECT_TRUE(d.ok());
      if (d.ok()) {
        EXPECT_EQ(*d, std::vector<std::uint8_t>(50, i));
      }
    }
    auto last = co_await s.read_datagram();
    EXPECT_TRUE(last.ok() && last->size() == 10);
    // Five were posted: three accepted, one refused, and the last delivered but counted nowhere
    // because it had no callback.
    EXPECT_EQ(accepted.load(), 3);
    {
      // The inner scope frees the mutex before the pauses below; held across them, it would block
      // `done` when it records the next refusal.
      std::lock_guard l(m);
      EXPECT_EQ(refused.size(), 1u);
      if (!refused.empty()) {
        EXPECT_TRUE(refused[0].starts_with("datagram too large (5000 bytes")) << refused[0];
      }
    }
    c.close(0, "done");
    co_await pause(50ms);
    c.post_datagram(std::vector<std::uint8_t>(10, 1), done);
    // The outcome arrives by callback after the post, so give it time to run before counting.
    co_await pause(50ms);
    std::lock_guard l(m);
    EXPECT_EQ(refused.size(), 2u);
    EXPECT_EQ(accepted.load(), 3);
  });
}

}  // namespace
}  // namespace tovra::quic
