/*
 * Counts connections and unfinished handshakes, in total and per address, and ties each counted
 * connection to an AdmissionSlot that gives its share back exactly once. A slot may start as half
 * open; complete_handshake then moves its share from the half_open map to per_address. Destruction
 * and move assignment both go through release_connection, which empties the slot and lowers
 * whichever map holds the share. The counters are shared through AdmissionState and guarded by its
 * mu_.
 */
#include "server/rules/admission.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

namespace tovra::hub {

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& bytes) {
  IpAddress a;
  std::memcpy(a.bytes_.data(), bytes.data(), 4);
  return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress a;
  a.v6_ = true;
  a.bytes_ = bytes;
  return a;
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return std::nullopt;
  // The length is checked against the full structure before copying, so a truncated address yields
  // no value. Copying with memcpy avoids reading through a pointer whose alignment and real type
  // are not known here.
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    std::array<std::uint8_t, 4> b;
    std::memcpy(b.data(), &in.sin_addr, 4);
    return v4(b);
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return v6(b);
  }
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  // The buffer is sized for the longest IPv6 text, which also fits IPv4. A failed conversion gives
  // an empty string.
  if (::inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::uint32_t AdmissionCounts::count_for(const IpAddress& addr) const {
  auto it = per_address.find(addr);
  return it == per_address.end() ? 0 : it->second;
}

std::uint32_t AdmissionCounts::half_open_for(const IpAddress& addr) const {
  auto it = half_open.find(addr);
  return it == half_open.end() ? 0 : it->second;
}

namespace {

void lower(std::map<IpAddress, std::uint32_t>& counts, const IpAddress& addr) {
  auto it = counts.find(addr);
  // Entries are erased on reaching zero, so the map holds only addresses in use and a missing
  // entry reads as 0. Lowering an absent address does nothing, which prevents wrapping below zero.
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

AdmissionCounts AdmissionState::snapshot() const {
  std::lock_guard lock(mu_);
  return counts_;
}

AdmissionSlot::AdmissionSlot(AdmissionSlot&& other) noexcept
    : state_(std::move(other.state_)),
      addr_(other.addr_),
      handshake_pending_(std::exchange(other.handshake_pending_, false)),
      half_open_(std::exchange(other.half_open_, false)) {}

AdmissionSlot& AdmissionSlot::operator=(AdmissionSlot&& other) noexcept {
  if (this != &other) {
    // The share held so far is returned before the new one is taken over; otherwise it would stay
    // counted. The self-check above keeps a slot from releasing itself.
    release_connection(std::move(*this));
    state_ = std::move(other.state_);
    addr_ = other.addr_;
    handshake_pending_ = std::exchange(other.handshake_pending_, false);
    half_open_ = std::exchange(other.half_open_, false);
  }
  return *this;
}

AdmissionSlot::~AdmissionSlot() { release_connection(std::move(*this)); }

bool AdmissionSlot::complete_handshake() {
  // The flag is cleared as it is read, so a second call returns false and lowers nothing twice. An
  // empty slot also returns false.
  if (!state_ || !std::exchange(handshake_pending_, false)) return false;
  std::lock_guard lock(state_->mu_);
  if (state_->counts_.handshakes > 0) state_->counts_.handshakes -= 1;
  if (std::exchange(half_open_, false)) {
    // A finished handshake proved the address: it counts toward its share now.
    lower(state_->counts_.half_open, addr_);
    state_->counts_.per_address[addr_] += 1;
  }
  return true;
}

void release_connection(AdmissionSlot&& slot) {
  std::shared_ptr<AdmissionState> state = std::move(slot.state_);
  bool handshake_pending = std::exchange(slot.handshake_pending_, false);
  const bool half_open = std::exchange(slot.half_open_, false);
  // A slot that was moved from or already released has no state, so destroying it changes no
  // counter.
  if (!state) return;
  if (handshake_pending) {
    std::lock_guard lock(state->mu_);
    if (state->counts_.handshakes > 0) state->counts_.handshakes -= 1;
  }
  std::lock_guard lock(state->mu_);
  AdmissionCounts& c = state->counts_;
  if (c.connections > 0) c.connections -= 1;
  // half_open tells where the share sits: still in half_open if the handshake never finished, in
  // per_address after complete_handshake moved it or if the slot never was half open.
  lower(half_open ? c.half_open : c.per_address, slot.addr_);
}

}  // namespace tovra::hub
