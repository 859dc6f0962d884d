#pragma once
// The owner's collected bug reports of one server: the "Bug reports"
// dialog's tabs (one per status, with counts), the list of the chosen
// status and each report's card with its date, body, collapsible log and
// status buttons. Reports are other people's words: everything in them is
// shown as plain text, and a log shows at most its last 256 KiB.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/ui_action.h"
#include "proto/records.h"

namespace tovra::app::bugs_view {

// Tab i shows status New, Approved, Fixed, Rejected; above 3 counts as 3.
BugStatus tab_status(std::uint8_t tab);
// "New", "Approved", "Rejected", "Fixed".
std::string_view status_name(BugStatus status);
// Reports per tab, in tab order.
std::array<std::size_t, 4> tab_counts(const std::vector<BugEntry>& reports);
// The list's greatest height: the available height less 320, within 220..520.
float list_height(float available);
// The reports of one status, in list order.
std::vector<const BugEntry*> with_status(const std::vector<BugEntry>& reports, BugStatus status);
// The card's title: "(no title)" for a blank one, else the title untrimmed.
std::string shown_title(const std::string& title);
// The status buttons a report offers: Approved, Rejected, Fixed, New less its own.
std::vector<BugStatus> status_buttons(BugStatus current);
std::string_view status_button_label(BugStatus target);
// Three lines: "Bug #{id} ({status}): {title}", the body, "Tovra {version} · {os}".
std::string copy_text(const BugEntry& report);
// The detail line: date, " · Tovra ", version, " · ", os.
std::string detail_line(const BugEntry& report);

// Logs longer than this show only their end.
inline constexpr std::size_t kLogShown = 256 * 1024;
inline constexpr std::string_view kLogCutNote = "… (earlier lines not shown)";
// The part of a log shown: the whole log, or the note and the last lines
// within the limit (starting at a line when one starts there).
std::string shown_log(std::string_view log);

// Draws the reports (or "Nothing here." once the server answered, else
// "Loading…") for the server `key`, given its received lists.
void report_list(const std::vector<const BugEntry*>& reports,
                 const std::map<std::string, std::vector<BugEntry>, std::less<>>& received, const std::string& key,
                 std::vector<UiAction>& actions);
void report_card(const BugEntry& report, const std::string& key, std::vector<UiAction>& actions);

}  // namespace tovra::app::bugs_view
