#pragma once
// Storage quotas of uploads: the three byte limits read from the
// environment, the cap on attachments waiting for a message, and the tally
// of bytes in flight and uploaded in the last hour per member.
//
// A `put` on a file stream calls check_upload before it reads a byte of the
// file; the UploadReservation it gets holds the announced size against the
// member until the file and its row are stored (commit) or the upload ends
// any other way (the reservation is dropped). Checks and reservations share
// one critical section, so parallel uploads of one member, on any number of
// streams and connections, can never pass a limit together that each would
// pass alone.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "proto/result.h"
#include "server/hub/token_bucket.h"
#include "server/store/db.h"

namespace tovra::hub {

// The byte limits, read anew for every check (env_mib: a count of MiB).
struct StorageLimits {
  std::uint64_t community = 0;   // TOVRA_STORAGE_MB, default 5120: all files plus all uploads in flight
  std::uint64_t per_member = 0;  // TOVRA_USER_STORAGE_MB, default 1024: one member's files and uploads in flight
  std::uint64_t per_hour = 0;    // TOVRA_USER_UPLOAD_MB_PER_HOUR, default 400: one member's last hour and in flight

  static StorageLimits from_environment();
};

// Uploads are refused while the member has this many attachments that no
// message took yet.
inline constexpr std::int64_t kMaxPendingUploads = 40;
// Completed uploads count against the hourly limit for this long.
inline constexpr std::chrono::seconds kRecentUploadWindow{3600};

// The refusal texts, in the order of the checks.
inline constexpr const char* kStorageFullText = "This server's storage for images is full.";
inline constexpr const char* kMemberStorageFullText =
    "You've used all the image storage this server gives each person. Delete some old images first.";
inline constexpr const char* kHourlyUploadText = "You've uploaded a lot in the last hour. Try again a bit later.";
inline constexpr const char* kTooManyPendingText = "Too many images waiting to be sent. Send or remove some first.";

// One member's entry of the tally.
struct UploadStats {
  std::uint64_t in_flight = 0;                            // bytes reserved now
  std::deque<std::pair<MonoTime, std::uint64_t>> recent;  // completed uploads, oldest first
};

// Drops every entry of `recent` that is kRecentUploadWindow old or older at
// `now`; the rest keep their order.
void prune_recent_uploads(std::deque<std::pair<MonoTime, std::uint64_t>>& recent, MonoTime now);

class UploadTally;
class UploadReservation;

// The quota check of one upload of `size` bytes by `member`: the limits from
// the environment; then, under the upload lock, in this order (a sum equal
// to its limit passes; a store query that fails counts as 0):
//   size + everyone's in flight + db.total_file_bytes() > community limit
//       -> kStorageFullText
//   size + db.user_file_bytes(member) + member's in flight > per-member limit
//       -> kMemberStorageFullText
//   size + member's last hour + member's in flight > hourly limit
//       -> kHourlyUploadText
//   db.count_pending_uploads(member) >= 40 -> kTooManyPendingText
// Result: a reservation of `size` bytes (already counted in flight), or the
// refusal text as the Error, to be sent to the client as is; a refusal
// reserves nothing. The reservation keeps `tally` alive. Thread: any.
Result<UploadReservation> check_upload(const std::shared_ptr<UploadTally>& tally, db::Db& db, std::string_view member,
                                       std::uint64_t size);

// `size` bytes held against one member. Move-only; exactly one of commit()
// and the destructor (release) lowers the member's bytes in flight.
class UploadReservation {
 public:
  UploadReservation(UploadReservation&& other) noexcept;
  UploadReservation& operator=(UploadReservation&& other) noexcept;
  UploadReservation(const UploadReservation&) = delete;
  UploadReservation& operator=(const UploadReservation&) = delete;
  // Release: when not committed, the bytes leave the member's in-flight
  // count; nothing is added to its last hour.
  ~UploadReservation();

  // The file and its row are stored: the bytes leave the in-flight count and
  // enter the member's last hour (stamped with the tally's clock). A second
  // call does nothing.
  void commit();

  std::uint64_t size() const { return size_; }

 private:
  friend Result<UploadReservation> check_upload(const std::shared_ptr<UploadTally>&, db::Db&, std::string_view,
                                                std::uint64_t);
  UploadReservation(std::shared_ptr<UploadTally> tally, std::string member, std::uint64_t size)
      : tally_(std::move(tally)), member_(std::move(member)), size_(size) {}
  void release();

  std::shared_ptr<UploadTally> tally_;  // null once moved from
  std::string member_;
  std::uint64_t size_ = 0;
  bool done_ = false;
};

// The community's upload accounting. One per hub; entries appear on a
// member's first check and stay for the life of the process.
class UploadTally {
 public:
  explicit UploadTally(MonoClock clock = steady_now) : clock_(std::move(clock)) {}
  UploadTally(const UploadTally&) = delete;
  UploadTally& operator=(const UploadTally&) = delete;

  // Snapshot of one member's entry (empty when it has none). Thread: any.
  UploadStats stats(std::string_view member) const;
  // Sum of every member's bytes in flight. Thread: any.
  std::uint64_t total_in_flight() const;

 private:
  friend class UploadReservation;
  friend Result<UploadReservation> check_upload(const std::shared_ptr<UploadTally>&, db::Db&, std::string_view,
                                                std::uint64_t);
  MonoClock clock_;
  // The upload lock: guards members_. Taken before the store's lock (the
  // checks query the store while holding it), never with a hub lock.
  mutable std::mutex mu_;
  std::map<std::string, UploadStats, std::less<>> members_;
};

}  // namespace tovra::hub
