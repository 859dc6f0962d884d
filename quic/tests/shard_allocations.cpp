/*
 * Puts a counter in front of the whole program's malloc, calloc and realloc, then lets glibc do
 * the work. The switch and the total are shared by all threads, while each thread remembers for
 * itself whether it is a shard. Turning counting off keeps the total readable until it is next
 * turned on.
 */
#include "quic/tests/shard_allocations.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define TOVRA_TEST_ASAN 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_shard_allocations{0};
}  // namespace

#ifndef TOVRA_TEST_ASAN
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
}

namespace {
// Constant-initialised: reading it runs nothing that could allocate.
thread_local int t_shard = -1;

void note_allocation() {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  // Looked up once per thread, at its first allocation while counting is on: a thread renamed
  // after that keeps its old verdict.
  if (t_shard < 0) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    t_shard = std::string_view(name).starts_with("quic-shard") ? 1 : 0;
  }
  if (t_shard == 1) g_shard_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) noexcept {
  note_allocation();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept {
  note_allocation();
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept {
  note_allocation();
  return __libc_realloc(p, n);
}
}
#endif

namespace tovra::quic::testing {

bool shard_allocations_counted() {
#ifdef TOVRA_TEST_ASAN
  return false;
#else
  return true;
#endif
}

void count_shard_allocations(bool on) {
  // Zeroed before the switch goes on, so a run started from off loses none of its first
  // allocations.
  if (on) g_shard_allocations.store(0);
  g_counting.store(on);
}

std::uint64_t shard_allocations() { return g_shard_allocations.load(); }

}  // namespace tovra::quic::testing
