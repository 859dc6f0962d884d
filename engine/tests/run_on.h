#pragma once
// Runs a coroutine to its end on a private io_context of the test thread.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <exception>
#include <functional>

namespace tovra::enginetest {

inline void run_on(asio::io_context& io, std::function<asio::awaitable<void>()> body,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(done) << "the test body did not finish in time";
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tovra::enginetest
