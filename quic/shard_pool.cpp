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

struct ShardThread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

class ShardPool {
 public:
  ~ShardPool() {
    // At exit: stop every loop, then destroy what they still hold.
    for (auto& s : shards_) {
      s->work.reset();
      s->io.stop();
    }
    for (auto& s : shards_)
      if (s->thread.joinable()) s->thread.join();
    shards_.clear();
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
};

ShardPool& pool() {
  static ShardPool p;
  return p;
}

}  // namespace

std::vector<asio::any_io_executor> shard_executors(std::size_t count) { return pool().executors(count); }

const void* current_shard_loop() { return this_shard_loop; }

}  // namespace tovra::quic::detail
