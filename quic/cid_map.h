#pragma once
// Connection ids as values, and the map an endpoint routes every datagram
// by. A lookup hashes the id straight from the packet's bytes and usually
// reads one slot of one array: no string is built, hashed or compared
// through a pointer per datagram.
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include <gnutls/crypto.h>

namespace tovra::quic::detail {

// A connection id of 0 to 20 bytes (QUIC's limit), zero past its length so
// that two ids compare as plain bytes.
struct Cid {
  static constexpr std::size_t MAX = 20;
  std::uint8_t len = 0;
  std::array<std::uint8_t, MAX> data{};

  Cid() = default;
  // Precondition: n <= MAX (the packet decoder refuses longer ids).
  Cid(const std::uint8_t* p, std::size_t n) : len(static_cast<std::uint8_t>(n)) {
    assert(n <= MAX);
    std::memcpy(data.data(), p, n);
  }
  std::span<const std::uint8_t> bytes() const { return {data.data(), len}; }
  bool operator==(const Cid&) const = default;
};

// Hashes ids with a secret random key per map: the server also files the
// first id a client chose (any 8 to 20 bytes), so a peer must not be able
// to pick ids that all land together. Every byte counts.
class CidHasher {
 public:
  CidHasher() { gnutls_rnd(GNUTLS_RND_NONCE, key_.data(), sizeof key_); }
  std::uint64_t operator()(const Cid& c) const {
    std::uint64_t w[3];
    std::memcpy(w, c.data.data(), 16);
    std::uint32_t tail = 0;
    std::memcpy(&tail, c.data.data() + 16, 4);
    w[2] = (std::uint64_t{tail} << 8) | c.len;
    return mix(w[0] ^ key_[0], w[1] ^ key_[1]) ^ mix(w[2] ^ key_[2], key_[3]);
  }

 private:
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  }
  std::array<std::uint64_t, 4> key_{};
};

// An open-addressing map from ids to values (linear probing, at most half
// full, deletion by shifting the following entries back, so no tombstones
// pile up as ids come and go). Not thread-safe.
template <class V>
class CidMap {
 public:
  CidMap() = default;
  CidMap(const CidMap&) = delete;
  CidMap& operator=(const CidMap&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  V* find(const Cid& key) {
    if (size_ == 0) return nullptr;
    for (std::size_t i = hash_(key) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  V* find(std::span<const std::uint8_t> id) {
    if (id.size() > Cid::MAX) return nullptr;
    return find(Cid(id.data(), id.size()));
  }
  // Sets the value of `key`, adding it when absent.
  void put(const Cid& key, V value) {
    if ((size_ + 1) * 2 > capacity_) grow();
    std::size_t i = hash_(key) & mask_;
    for (; slots_[i].used; i = (i + 1) & mask_) {
      if (slots_[i].key == key) {
        slots_[i].value = std::move(value);
        return;
      }
    }
    slots_[i].used = true;
    slots_[i].key = key;
    slots_[i].value = std::move(value);
    ++size_;
  }
  // True when `key` was there.
  bool erase(const Cid& key) {
    if (size_ == 0) return false;
    std::size_t i = hash_(key) & mask_;
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].used) return false;
      if (slots_[i].key == key) break;
    }
    // Move back each later entry of the run that may sit at the hole (its
    // home slot is not between the hole and itself), then free the last hole.
    for (std::size_t j = (i + 1) & mask_; slots_[j].used; j = (j + 1) & mask_) {
      const std::size_t home = hash_(slots_[j].key) & mask_;
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i].key = slots_[j].key;
      slots_[i].value = std::move(slots_[j].value);
      i = j;
    }
    slots_[i].used = false;
    slots_[i].key = Cid{};
    slots_[i].value = V{};
    --size_;
    return true;
  }

 private:
  struct Slot {
    bool used = false;
    Cid key;
    V value{};
  };
  void grow() {
    const std::size_t cap = capacity_ ? capacity_ * 2 : 16;
    auto old = std::move(slots_);
    const std::size_t old_cap = capacity_;
    slots_ = std::make_unique<Slot[]>(cap);
    capacity_ = cap;
    mask_ = cap - 1;
    size_ = 0;
    for (std::size_t k = 0; k < old_cap; ++k)
      if (old[k].used) put(old[k].key, std::move(old[k].value));
  }

  CidHasher hash_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0, mask_ = 0, size_ = 0;
};

}  // namespace tovra::quic::detail
