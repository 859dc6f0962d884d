/*
 * Keeps a ring of packets awaiting settlement, where add appends at the tail and settle frees from
 * the head, and computes the time limit of a subscription.
 */
#include "server/hub/voice_state.h"

#include <algorithm>

namespace tovra::hub {

namespace {
constexpr auto kLateBase = std::chrono::milliseconds(350);
constexpr auto kRttCap = std::chrono::milliseconds(400);
}  // namespace

// A negative rtt counts as zero. 100 ms gives 450 ms; 600 ms is capped and gives 750 ms.
ForwardState::ForwardState(std::chrono::nanoseconds rtt)
    : limit(std::min<std::chrono::nanoseconds>(std::max<std::chrono::nanoseconds>(rtt, {}), kRttCap) + kLateBase) {}

void InFlightPackets::add(std::uint64_t seq, MonoTime at) {
  if (count_ == 0) {
    first_ = seq;
    head_ = 0;
  } else if (seq < first_ + count_) {
    return;  // not above the last one
  }
  // Skipped numbers get non-pending slots: after 5, adding 8 also fills 6 and 7, so a slot's place
  // still follows from its number.
  while (first_ + count_ <= seq) {
    if (count_ == slots_.size()) grow();
    slot(first_ + count_) = Slot{};
    ++count_;
  }
  slot(seq) = Slot{at, true};
}

void InFlightPackets::settle(std::uint64_t seq) {
  if (count_ == 0 || seq < first_ || seq >= first_ + count_) return;
  slot(seq).pending = false;
  // Room is freed only at the head; a packet settled in the middle keeps its slot until the older
  // ones settle.
  while (count_ > 0 && !slots_[head_].pending) {
    head_ = (head_ + 1) & (slots_.size() - 1);
    ++first_;
    --count_;
  }
}

std::size_t InFlightPackets::size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count_; ++i) n += slots_[(head_ + i) & (slots_.size() - 1)].pending ? 1 : 0;
  return n;
}

void InFlightPackets::grow() {
  std::vector<Slot> bigger(slots_.empty() ? 16 : slots_.size() * 2);
  for (std::size_t i = 0; i < count_; ++i) bigger[i] = slots_[(head_ + i) & (slots_.size() - 1)];
  slots_ = std::move(bigger);
  head_ = 0;
}

}  // namespace tovra::hub
