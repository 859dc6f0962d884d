// The process's shard threads: one single-threaded event loop each, named
// "quic-shard-N" so that profiles and benchmarks can tell them apart.
#include "quic/shard_pool.h"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tovra::quic::detail {
namespace {

thread_local const void* this_shard_loop = nullptr;

// An io_context whose pending work can be destroyed while the object stays.
struct ShardLoop : asio::io_context {
  using asio::io_context::io_context;
  using asio::execution_context::shutdown;
};

struct ShardThread {
  ShardLoop io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

class ShardPool {
 public:
  // At exit: stop every loop and destroy what it still holds; the loops go
  // with the pool.
  ~ShardPool() { stop_all(); }

  void stop_all() {
    std::vector<std::unique_ptr<ShardThread>> stopping;
    {
      std::lock_guard lock(mu_);
      stopping.swap(shards_);
    }
    for (auto& s : stopping) {
      s->work.reset();
      s->io.stop();
    }
    for (auto& s : stopping)
      if (s->thread.joinable()) s->thread.join();
    // What the loops still hold (operations and their callers' handlers) is
    // destroyed now, while the loops those handlers belong to still exist.
    // Twice: destroying a handler can post to a loop already cleared.
    for (int round = 0; round < 2; ++round)
      for (auto& s : stopping) s->io.shutdown();
    // The loops stay until exit: another loop's teardown may still post to
    // them, and such posts are destroyed there.
    std::lock_guard lock(mu_);
    for (auto& s : stopping) retired_.push_back(std::move(s));
  }

  std::vector<asio::any_io_executor> executors(std::size_t count) {
    std::lock_guard lock(mu_);
    while (shards_.size() < count) {
      auto s = std::make_unique<ShardThread>();
      const std::string name = "quic-shard-" + std::to_string(shards_.size());
      s->thread = std::thread([io = &s->io, name] {
        ::pthread_setname_np(::pthread_self(), name.c_str());
        this_shard_loop = static_cast<asio::execution_context*>(io);
        io->run();
      });
      shards_.push_back(std::move(s));
    }
    std::vector<asio::any_io_executor> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(shards_[i]->io.get_executor());
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<ShardThread>> shards_;
  std::vector<std::unique_ptr<ShardThread>> retired_;
};

ShardPool& pool() {
  static ShardPool p;
  return p;
}

}  // namespace

std::vector<asio::any_io_executor> shard_executors(std::size_t count) { return pool().executors(count); }

const void* current_shard_loop() { return this_shard_loop; }

void stop_shard_threads() { pool().stop_all(); }

}  // namespace tovra::quic::detail
