#pragma once
// The hub's admission counts and the slot that each admitted connection
// holds. The hub owns an AdmissionState (by shared pointer) and decides
// whom to admit (limits, address validation); this file keeps the counts
// right: a slot is counted in when it is made and given back exactly once,
// however its connection ends.
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace tovra::hub {

// A remote IP address without the port. An IPv4 address and an IPv6 one
// (IPv4-mapped included) never compare equal.
class IpAddress {
 public:
  static IpAddress v4(const std::array<std::uint8_t, 4>& bytes);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // From an AF_INET or AF_INET6 socket address; nullopt for other families
  // or a too-short length.
  static std::optional<IpAddress> from_sockaddr(const sockaddr* addr, socklen_t len);

  bool is_v6() const { return v6_; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), v6_ ? 16u : 4u}; }
  // "192.0.2.1" or "2001:db8::1".
  std::string to_string() const;

  auto operator<=>(const IpAddress&) const = default;

 private:
  bool v6_ = false;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 uses the first 4
};

// What the admission lock guards.
struct AdmissionCounts {
  std::uint64_t connections = 0;  // admitted connections
  std::uint64_t handshakes = 0;   // admitted connections whose handshake has not completed
  // Per address: connections admitted with a validated address, or whose
  // handshake finished. An address is present only while its count is >= 1.
  std::map<IpAddress, std::uint32_t> per_address;
  // Per address: connections admitted without a validated address whose
  // handshake has not finished (their source may be spoofed). Counted apart,
  // so that they cannot fill an address's share; present only while >= 1.
  std::map<IpAddress, std::uint32_t> half_open;

  // Counted connections of `addr` (per_address; 0 when absent).
  std::uint32_t count_for(const IpAddress& addr) const;
  // Unvalidated half-open connections of `addr` (0 when absent).
  std::uint32_t half_open_for(const IpAddress& addr) const;
};

class AdmissionSlot;

// The admission lock and the counts under it. A lock of its own, apart from
// the hub's main lock; it is held only briefly and never while taking
// another lock.
class AdmissionState {
 public:
  AdmissionState() = default;
  AdmissionState(const AdmissionState&) = delete;
  AdmissionState& operator=(const AdmissionState&) = delete;

  // A copy of the counts, taken under the lock.
  AdmissionCounts snapshot() const;

 private:
  friend class AdmissionSlot;
  friend void release_connection(AdmissionSlot&& slot);

  mutable std::mutex mu_;  // the admission lock; guards counts_
  AdmissionCounts counts_;
};

// The token of one admitted connection. Move-only; owned by the accept loop
// and then by the connection task. It keeps the admission state alive and is
// given back once, by release_connection or by its destructor (which calls
// it), from whichever thread drops it. A moved-from or released slot counts
// for nothing.
class AdmissionSlot {
 public:
  // Under the admission lock, asks `accept(counts, addr)` and, when it
  // returns true, raises the connection count, the handshake count and the
  // address's count by one and returns the slot (its handshake flag set).
  // `accept` runs with the lock held: it must not block or take locks. The
  // hub's admission policy lives in `accept`.
  template <class Accept>
  static std::optional<AdmissionSlot> admit_if(std::shared_ptr<AdmissionState> state, const IpAddress& addr,
                                               Accept&& accept) {
    return admit(std::move(state), addr, false, std::forward<Accept>(accept));
  }
  // The same for an attempt whose address is not validated: it is counted
  // in the address's half-open count instead, and moves to its count when
  // the handshake completes.
  template <class Accept>
  static std::optional<AdmissionSlot> admit_half_open_if(std::shared_ptr<AdmissionState> state, const IpAddress& addr,
                                                         Accept&& accept) {
    return admit(std::move(state), addr, true, std::forward<Accept>(accept));
  }

  AdmissionSlot(AdmissionSlot&& other) noexcept;
  AdmissionSlot& operator=(AdmissionSlot&& other) noexcept;  // gives back the slot it held first
  AdmissionSlot(const AdmissionSlot&) = delete;
  AdmissionSlot& operator=(const AdmissionSlot&) = delete;
  ~AdmissionSlot();

  // Called by the connection task once the QUIC handshake has completed:
  // clears the handshake flag and, when it was set, lowers the handshake
  // count under the admission lock. Returns whether it did; later calls, and
  // calls on a released slot, do nothing.
  bool complete_handshake();

  const IpAddress& address() const { return addr_; }
  bool handshake_pending() const { return handshake_pending_; }
  // Counted among the address's unvalidated half-open connections.
  bool half_open() const { return half_open_; }
  // False once given back (or moved from).
  bool held() const { return state_ != nullptr; }

 private:
  friend void release_connection(AdmissionSlot&& slot);
  AdmissionSlot(std::shared_ptr<AdmissionState> state, const IpAddress& addr, bool half_open)
      : state_(std::move(state)), addr_(addr), handshake_pending_(true), half_open_(half_open) {}

  template <class Accept>
  static std::optional<AdmissionSlot> admit(std::shared_ptr<AdmissionState> state, const IpAddress& addr,
                                            bool half_open, Accept&& accept) {
    {
      std::lock_guard lock(state->mu_);
      if (!accept(static_cast<const AdmissionCounts&>(state->counts_), addr)) return std::nullopt;
      state->counts_.connections += 1;
      state->counts_.handshakes += 1;
      (half_open ? state->counts_.half_open : state->counts_.per_address)[addr] += 1;
    }
    return AdmissionSlot(std::move(state), addr, half_open);
  }

  std::shared_ptr<AdmissionState> state_;
  IpAddress addr_;
  bool handshake_pending_ = false;  // the slot's own: no lock
  bool half_open_ = false;          // the slot's own: no lock
};

// Gives the slot back: when its handshake never completed, lowers the
// handshake count (one turn of the admission lock); then, in a second turn,
// lowers the connection count and the address's count (its half-open count
// for an unvalidated slot whose handshake never completed), removing the
// address when it reaches 0. The slot is left empty, so giving it back again does
// nothing. Any thread; takes only the admission lock, never nested.
void release_connection(AdmissionSlot&& slot);

}  // namespace tovra::hub
