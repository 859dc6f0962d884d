#include "server/hub/voice_state.h"

#include <algorithm>

namespace tovra::hub {

namespace {
constexpr auto kLateBase = std::chrono::milliseconds(350);
constexpr auto kRttCap = std::chrono::milliseconds(400);
}  // namespace

ForwardState::ForwardState(std::chrono::nanoseconds rtt)
    : limit(std::min<std::chrono::nanoseconds>(std::max<std::chrono::nanoseconds>(rtt, {}), kRttCap) + kLateBase) {}

bool ForwardQueue::try_push(std::uint64_t seq, MediaPacket packet) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || count_ == kCapacity) return false;
    Entry& slot = ring_[(head_ + count_) % kCapacity];
    slot.seq = seq;
    slot.packet = std::move(packet);
    ++count_;
  }
  wake_.notify();
  return true;
}

void ForwardQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wake_.notify();
}

std::size_t ForwardQueue::size() const {
  std::lock_guard lock(mu_);
  return count_;
}

asio::awaitable<std::optional<ForwardQueue::Entry>> ForwardQueue::next() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (count_ > 0) {
        Entry out = std::move(ring_[head_]);
        ring_[head_] = Entry{};
        head_ = (head_ + 1) % kCapacity;
        --count_;
        co_return out;
      }
      if (closed_) co_return std::nullopt;
    }
    co_await wake_.wait();
  }
}

}  // namespace tovra::hub
