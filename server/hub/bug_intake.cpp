// Bug reports sent instead of a login: the owner's switch, the hourly
// limits, the inbox cap and the field caps.
#include "proto/text.h"
#include "server/hub/bug_inbox.h"
#include "server/hub/hub.h"
#include "server/hub/ops_messages.h"

namespace tovra::hub {
namespace {

// Takes in a bug report sent without a login. receive_bug_report checks the switch, the hourly
// limits and the inbox count, then clips the fields, stores the report and broadcasts the server's
// info; it returns nullopt on success, otherwise the text of the refusal. The limits rest on
// forget_old, which stops at the first recent time and so needs the times in rising order.
void forget_old(std::deque<MonoTime>& times, MonoTime now) {
  while (!times.empty() && now - times.front() >= kBugReportWindow) times.pop_front();
}

}  // namespace

bool BugReportLimits::admit(const IpAddress& remote, MonoTime now) {
  std::lock_guard lock(mu_);
  forget_old(all_, now);
  // Sweeps all addresses, not just the sender's, so those gone quiet don't pile up in the map.
  for (auto it = by_address_.begin(); it != by_address_.end();) {
    forget_old(it->second, now);
    it = it->second.empty() ? by_address_.erase(it) : std::next(it);
  }
  auto& mine = by_address_[remote];
  if (mine.size() >= kBugReportsPerAddress || all_.size() >= kBugReportsPerServer) {
    // Empty here means operator[] just made the entry and the server-wide limit refused it.
    if (mine.empty()) by_address_.erase(remote);
    return false;
  }
  mine.push_back(now);
  all_.push_back(now);
  return true;
}

std::optional<std::string> Hub::receive_bug_report(const IpAddress& remote, const BugReport& report) {
  if (db_.get_meta("bug_reports") != std::optional<std::string>("1"))
    return std::string("This server doesn't collect bug reports.");
  // From here on the report counts against the limits, whatever follows.
  if (!bug_limits_.admit(remote, now())) return std::string("Lots of reports just now. Please try again in a while.");
  if (db_.count_new_bug_reports() >= kMaxNewBugReports) return std::string("The bug inbox is full right now.");
  BugReport clean;
  clean.title = conn::clip_report_field(report.title, kBugTitleBytes);
  clean.body = conn::clip_report_field(report.body, kBugBodyBytes);
  clean.log = conn::clip_report_field(report.log, kBugLogBytes);
  clean.app_version = conn::clip_report_field(report.app_version, kBugVersionBytes);
  clean.os = conn::clip_report_field(report.os, kBugOsBytes);
  // Checked after clipping, so control characters alone count as empty. A log by itself isn't
  // enough.
  if (text::trim_white_space(clean.title).empty() && text::trim_white_space(clean.body).empty())
    return std::string("The report is empty.");
  auto id = db_.insert_bug_report(clean);
  if (!id) return db::outermost_message(id.error());
  if (hub_log()) hub_log()->info("bug report received id={}", *id);
  broadcast(Event{ev::ServerUpdated{server_info()}});
  return std::nullopt;
}

}  // namespace tovra::hub

namespace tovra::conn {

std::string clip_report_field(std::string_view text, std::size_t limit) {
  std::string out = strip_control_chars(text);
  if (out.size() <= limit) return out;
  // Cut at the last character boundary at or before the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  // With limit 2, "aé" (61 C3 A9) steps back from A9 to C3 and keeps "a".
  out.resize(end);
  return out;
}

}  // namespace tovra::conn
