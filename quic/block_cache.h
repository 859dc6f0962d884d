#pragma once
// Internal: an allocator that keeps freed blocks of one container's node
// size per thread for the next ones. A std::deque used as a queue (a
// stream's send chunks) takes a fresh block each time its front moves past
// one and frees the old; a frame stream's record, reused for frame after
// frame, would do so every few frames. A shard fanning out to a few dozen
// members moves many such queues past a block at once, so up to 256 blocks
// (about 128 KiB of send-chunk records) are kept per thread. Blocks of
// other sizes (the deque's map) go to the heap as usual.
#include <array>
#include <cstddef>
#include <new>

namespace tovra::quic::detail {

template <class T>
class BlockCache {
 public:
  using value_type = T;
  BlockCache() = default;
  template <class U>
  BlockCache(const BlockCache<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) == kDequeBlock) {
      Spare& s = spare();
      if (s.count > 0) return static_cast<T*>(s.blocks[--s.count]);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) == kDequeBlock) {
      Spare& s = spare();
      if (s.count < s.blocks.size()) {
        s.blocks[s.count++] = p;
        return;
      }
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const BlockCache<U>&) const noexcept {
    return true;
  }

 private:
  // libstdc++'s deque block: 512 bytes, or one element when larger.
  static constexpr std::size_t kDequeBlock = sizeof(T) < 512 ? (512 / sizeof(T)) * sizeof(T) : sizeof(T);
  struct Spare {
    std::array<void*, 256> blocks{};
    std::size_t count = 0;
    ~Spare() {
      for (std::size_t i = 0; i < count; ++i) ::operator delete(blocks[i]);
    }
  };
  static Spare& spare() {
    thread_local Spare s;
    return s;
  }
};

}  // namespace tovra::quic::detail
