#pragma once
// The limits on bug reports handed in without a login: 5 per address and 60
// per server in any hour, at most 2000 waiting in status new, and byte caps
// per field. Hub::receive_bug_report applies them.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "server/hub/token_bucket.h"
#include "server/rules/admission.h"

namespace tovra::hub {

inline constexpr std::size_t kBugReportsPerAddress = 5;
inline constexpr std::size_t kBugReportsPerServer = 60;
inline constexpr std::int64_t kMaxNewBugReports = 2000;
inline constexpr std::chrono::seconds kBugReportWindow{3600};

// Byte limits of the report fields.
inline constexpr std::size_t kBugTitleBytes = 150;
inline constexpr std::size_t kBugBodyBytes = 8000;
inline constexpr std::size_t kBugLogBytes = 48000;
inline constexpr std::size_t kBugVersionBytes = 40;
inline constexpr std::size_t kBugOsBytes = 80;

// The accepted reports of the last hour, for the whole server and per sender
// address. In memory only: empty at every start.
class BugReportLimits {
 public:
  // Forgets times an hour old or older, then records `now` for `remote`
  // unless the address already has 5 or the server 60. Result: whether it
  // was recorded. Thread: any (takes its own lock, alone).
  bool admit(const IpAddress& remote, MonoTime now);

 private:
  std::mutex mu_;  // guards all_ and by_address_; taken alone, never with a hub lock
  std::deque<MonoTime> all_;
  std::map<IpAddress, std::deque<MonoTime>> by_address_;
};

}  // namespace tovra::hub

namespace tovra::conn {

// A report field as stored: characters below U+0020 other than tab and line
// feed, and U+007F-U+009F, dropped; then whole characters cut from the end
// until it is at most `limit` bytes.
std::string clip_report_field(std::string_view text, std::size_t limit);

}  // namespace tovra::conn
