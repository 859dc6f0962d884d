/*
 * Admits or refuses uploads by weighing an announced size against stored bytes, bytes in flight
 * and the member's last hour. check_upload books the size in the shared tally under its lock and
 * hands back a reservation; commit moves those bytes into the member's recent list, while
 * destruction without a commit only gives them back. The done_ flag and the null tally_ of a
 * moved-from reservation keep the same bytes from being given back twice.
 */
#include "server/hub/quotas.h"

#include <algorithm>
#include <limits>

#include "server/rules/hub_utils.h"

namespace tovra::hub {
namespace {

// Saturating sums: a huge environment limit or a corrupt size column must
// not wrap into a small number that passes a check.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Stops at zero, since a wrapped unsigned count would make later checks refuse.
void lower(std::uint64_t& in_flight, std::uint64_t by) { in_flight = in_flight > by ? in_flight - by : 0; }

}  // namespace

StorageLimits StorageLimits::from_environment() {
  return StorageLimits{env_mib(kEnvStorage, kDefaultStorageMib), env_mib(kEnvUserStorage, kDefaultUserStorageMib),
                       env_mib(kEnvUserUploadPerHour, kDefaultUserUploadPerHourMib)};
}

void prune_recent_uploads(std::deque<std::pair<MonoTime, std::uint64_t>>& recent, MonoTime now) {
  // Scans the whole deque, so it doesn't depend on the entries' order; an entry 3600 s old goes,
  // one of 3599 s stays.
  std::erase_if(recent, [now](const auto& entry) { return now - entry.first >= kRecentUploadWindow; });
}

// ---- UploadReservation ----

UploadReservation::UploadReservation(UploadReservation&& other) noexcept
    : tally_(std::move(other.tally_)), member_(std::move(other.member_)), size_(other.size_), done_(other.done_) {
  // A moved-from reservation can be destroyed while check_upload still holds the upload lock; with
  // tally_ null, release returns before locking that mutex again.
  other.tally_.reset();
}

UploadReservation& UploadReservation::operator=(UploadReservation&& other) noexcept {
  if (this != &other) {
    // The bytes held so far go back before the other's are taken over; the self-check keeps a
    // self-move from giving up its own.
    release();
    tally_ = std::move(other.tally_);
    member_ = std::move(other.member_);
    size_ = other.size_;
    done_ = other.done_;
    other.tally_.reset();
  }
  return *this;
}

UploadReservation::~UploadReservation() { release(); }

void UploadReservation::commit() {
  if (!tally_ || done_) return;
  done_ = true;
  const MonoTime now = tally_->clock_();
  std::lock_guard lock(tally_->mu_);
  UploadStats& stats = tally_->members_[member_];
  lower(stats.in_flight, size_);
  stats.recent.emplace_back(now, size_);
}

void UploadReservation::release() {
  if (!tally_ || done_) return;
  done_ = true;
  std::lock_guard lock(tally_->mu_);
  if (auto it = tally_->members_.find(member_); it != tally_->members_.end()) lower(it->second.in_flight, size_);
}

// ---- UploadTally ----

UploadStats UploadTally::stats(std::string_view member) const {
  std::lock_guard lock(mu_);
  auto it = members_.find(member);
  return it == members_.end() ? UploadStats{} : it->second;
}

std::uint64_t UploadTally::total_in_flight() const {
  std::lock_guard lock(mu_);
  std::uint64_t sum = 0;
  for (const auto& [id, s] : members_) sum = add(sum, s.in_flight);
  return sum;
}

Result<UploadReservation> check_upload(const std::shared_ptr<UploadTally>& tally, db::Db& db, std::string_view member,
                                       std::uint64_t size) {
  const StorageLimits limits = StorageLimits::from_environment();
  const MonoTime now = tally->clock_();

  std::lock_guard lock(tally->mu_);
  std::uint64_t everyone_in_flight = 0;
  // Summed in place because total_in_flight would lock mu_, which is already held here.
  for (const auto& [id, s] : tally->members_) everyone_in_flight = add(everyone_in_flight, s.in_flight);

  auto it = tally->members_.find(member);
  if (it == tally->members_.end()) it = tally->members_.emplace(std::string(member), UploadStats{}).first;
  UploadStats& mine = it->second;
  prune_recent_uploads(mine.recent, now);
  std::uint64_t last_hour = 0;
  for (const auto& [when, bytes] : mine.recent) last_hour = add(last_hour, bytes);

  if (add(add(size, everyone_in_flight), non_negative(db.total_file_bytes())) > limits.community)
    return make_error(kStorageFullText);
  if (add(add(size, non_negative(db.user_file_bytes(member))), mine.in_flight) > limits.per_member)
    return make_error(kMemberStorageFullText);
  // With a limit of 400 MiB, 300 uploaded in the last hour and 60 in flight, a size of 40 MiB
  // passes and one byte more is refused.
  if (add(add(size, last_hour), mine.in_flight) > limits.per_hour) return make_error(kHourlyUploadText);
  if (db.count_pending_uploads(member) >= kMaxPendingUploads) return make_error(kTooManyPendingText);

  // Booked before the lock is released, so the next check already counts it.
  mine.in_flight = add(mine.in_flight, size);
  return UploadReservation(tally, std::string(member), size);
}

}  // namespace tovra::hub
