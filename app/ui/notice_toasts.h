#pragma once
// Notices as toasts at the bottom right: which are still shown (an error
// until dismissed, a plain one for 6 s), the stack of at most three cards
// (newest on top; an error card with Copy, Dismiss and, when bug reports
// have somewhere to go, Report), and what those buttons ask for.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "engine/state/notices.h"

namespace tovra::app {

using ToastClock = std::chrono::steady_clock;

// The notice whose text was copied last, and when.
struct LastCopy {
  std::uint64_t id = 0;
  ToastClock::time_point at;
};

// What the buttons asked for this frame.
struct ToastRequests {
  std::optional<std::uint64_t> copy;
  std::optional<std::uint64_t> dismiss;
  std::optional<std::string> report;
};

// The bug-report dialog as a reported notice fills it in.
struct BugReportDraft {
  std::string title;
  std::string description;
  bool include_log = true;
  bool operator==(const BugReportDraft&) const = default;
};

inline constexpr auto kPlainToastLife = std::chrono::seconds(6);
inline constexpr auto kCopiedLabelLife = std::chrono::seconds(2);

std::vector<const state::Notice*> visible_notices(const std::vector<state::Notice>& notices,
                                                  const std::set<std::uint64_t>& dismissed, ToastClock::time_point now);
// "Copied" on the notice copied less than 2 s ago, else "Copy".
std::string copy_label(const std::optional<LastCopy>& last, std::uint64_t id, ToastClock::time_point now);
// The clipboard text: the notice, then "(Tovra VERSION, YYYY-MM-DD HH:MM)" in local time.
std::string copied_text(std::string_view text, std::time_t when);
// Title: the first 80 characters; the description quotes the notice.
BugReportDraft report_draft(std::string_view text);

// Draws the stack of the newest three of `shown` in a toast area whose
// bottom-right corner is at `anchor`; clicks fill `requests`.
void toast_stack(const std::vector<const state::Notice*>& shown, const std::optional<LastCopy>& last,
                 ToastClock::time_point now, bool can_report, ImVec2 anchor, ToastRequests& requests);

}  // namespace tovra::app
