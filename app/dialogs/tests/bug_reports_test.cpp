// The bug-report dialog: the tab to status map and counts, the list height,
// the card's title, buttons, date and Copy text, the log's limit, and the
// dialog headless over the fake engine (loading, empty, cards, status
// buttons, tabs, log sections per report id).
#include "app/dialogs/bug_reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/base/local_time.h"
#include "app/testing/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;
using bugs_view::copy_text;
using bugs_view::tab_status;

// The creation time, description, version and system are the same in each report, so the expected
// strings below can be written out in full. Only the id, status, title and log differ between
// cases.
BugEntry entry(std::int64_t id, BugStatus status, std::string title = "Voice cuts out", std::string log = "") {
  return BugEntry{id, 1709647620000, status, BugReport{std::move(title), "It stops.", "0.6.4", "linux x86_64", std::move(log)}};
}

// Local time in a fixed zone for the whole test.
class FixedZone : public testing::Environment {
 public:
  void SetUp() override {
    // The last argument overwrites a TZ already set in the environment, so the expected dates do
    // not depend on the machine.
    setenv("TZ", "America/New_York", 1);
    // Makes the C library read TZ again; localtime_r is not required to do so by itself.
    tzset();
  }
};
// Registered while globals are constructed, so SetUp runs before the first test. GoogleTest owns
// the object and deletes it, so nothing here may free it.
const auto* const kZone = testing::AddGlobalTestEnvironment(new FixedZone);

TEST(BugReportRules, TabsMapToStatusesAndCount) {
  // Tabs 0 to 2 have a status of their own and 3 is Rejected. 7 and 255 pin down that a number
  // past the last tab also gives Rejected.
  const struct {
    std::uint8_t tab;
    BugStatus status;
  } cases[] = {{0, BugStatus::New}, {1, BugStatus::Approved}, {2, BugStatus::Fixed}, {3, BugStatus::Rejected},
               {7, BugStatus::Rejected}, {255, BugStatus::Rejected}};
  // The cast prints the tab as a number; a std::uint8_t would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(tab_status(c.tab), c.status) << int(c.tab);

  const std::vector<BugEntry> list = {entry(1, BugStatus::New), entry(2, BugStatus::Rejected),
                                      entry(3, BugStatus::Fixed), entry(4, BugStatus::New),
                                      entry(5, BugStatus::Approved), entry(6, BugStatus::Fixed)};
  // Counts come in tab order: New 2 (ids 1 and 4), Approved 1 (id 5), Fixed 2 (ids 3 and 6),
  // Rejected 1 (id 2).
  EXPECT_EQ(bugs_view::tab_counts(list), (std::array<std::size_t, 4>{2, 1, 2, 1}));
  // The result refers to entries and keeps the order of the list, so 3 comes before 6.
  const auto fixed = bugs_view::with_status(list, tab_status(2));
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_EQ(fixed[0]->id, 3);
  EXPECT_EQ(fixed[1]->id, 6);
}

TEST(BugReportRules, ListHeightIsClamped) {
  // The cases fit the available height less 320, held between 220 and 520: 700 gives 380, 400
  // would give 80 and is raised to 220, and 2000 would give 1680 and is cut to 520. 540 and 840
  // land exactly on the two bounds.
  const struct {
    float available, height;
  } cases[] = {{400, 220}, {540, 220}, {700, 380}, {840, 520}, {2000, 520}};
  for (const auto& c : cases) EXPECT_EQ(bugs_view::list_height(c.available), c.height) << c.available;
}

TEST(BugReportRules, CardButtonsLeaveOutTheCurrentStatus) {
  using S = BugStatus;
  // The order is the same for each card: Approved, Rejected, Fixed, New, with the card's own
  // status taken out.
  EXPECT_EQ(bugs_view::status_buttons(S::Fixed), (std::vector<S>{S::Approved, S::Rejected, S::New}));
  EXPECT_EQ(bugs_view::status_buttons(S::New), (std::vector<S>{S::Approved, S::Rejected, S::Fixed}));
  EXPECT_EQ(bugs_view::status_buttons(S::Approved), (std::vector<S>{S::Rejected, S::Fixed, S::New}));
  EXPECT_EQ(bugs_view::status_buttons(S::Rejected), (std::vector<S>{S::Approved, S::Fixed, S::New}));
}

TEST(BugReportRules, CopyTextAndTitles) {
  // Copy text carries the title exactly as it was sent, blanks included, while the card replaces
  // an empty or all-blank title with "(no title)". A title with other characters keeps its outer
  // spaces on the card too, as " padded " shows.
  const struct {
    BugEntry report;
    std::string copy;
    std::string title;
  } cases[] = {
      {entry(12, BugStatus::Approved), "Bug #12 (Approved): Voice cuts out\nIt stops.\nTovra 0.6.4 · linux x86_64",
       "Voice cuts out"},
      {entry(3, BugStatus::Rejected, "   "), "Bug #3 (Rejected):    \nIt stops.\nTovra 0.6.4 · linux x86_64",
       "(no title)"},
      {entry(4, BugStatus::Fixed, " padded "), "Bug #4 (Fixed):  padded \nIt stops.\nTovra 0.6.4 · linux x86_64",
       " padded "},
      {entry(5, BugStatus::New, ""), "Bug #5 (New): \nIt stops.\nTovra 0.6.4 · linux x86_64", "(no title)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_text(c.report), c.copy);
    EXPECT_EQ(bugs_view::shown_title(c.report.report.title), c.title);
  }
}

TEST(BugReportRules, DatesInAFixedZoneAndOutOfRange) {
  // The zone is five hours behind UTC on these dates, so time 0 falls on the evening of Dec 31.
  // One millisecond earlier must round down to 6:59 PM; dividing towards zero would give 7:00. The
  // last row, near the year 287,000, still fits 64-bit seconds, yet it gives an empty text just as
  // the two extremes do.
  const struct {
    std::int64_t ms;
    std::string_view format;
    std::string text;
  } cases[] = {
      {1709647620000, kReportTimeFormat, "Mar 5, 9:07 AM"},          // 14:07 UTC
      {1709672400000, kReportTimeFormat, "Mar 5, 4:00 PM"},
      {1709647620000, kBackupTimeFormat, "Mar 5, 2024 at 9:07 AM"},
      {0, kReportTimeFormat, "Dec 31, 7:00 PM"},
      {-1, kBackupTimeFormat, "Dec 31, 1969 at 6:59 PM"},
      {INT64_MAX, kReportTimeFormat, ""},
      {INT64_MIN, kBackupTimeFormat, ""},
      {9'000'000'000'000'000, kReportTimeFormat, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_time_text(c.ms, c.format), c.text) << c.ms;
  // The separators stay when the date is out of range.
  BugEntry far = entry(1, BugStatus::New);
  far.created_at = INT64_MAX;
  EXPECT_EQ(bugs_view::detail_line(far), " · Tovra 0.6.4 · linux x86_64");
}

TEST(BugReportRules, ALongLogShowsItsLastLinesAfterANote) {
  EXPECT_EQ(bugs_view::shown_log("short\nlog"), "short\nlog");
  std::string log;
  // The loop passes 300 KiB, more than is shown. Numbered lines make each place in the log
  // distinct, and the two-byte é makes byte and character counts differ.
  for (int i = 0; log.size() < 300 * 1024; ++i) log += "line " + std::to_string(i) + " é\n";
  const std::string shown = bugs_view::shown_log(log);
  // Searching backwards from position 0 can match only at the start. The "line " after the note
  // shows that the kept part begins at a whole line.
  EXPECT_EQ(shown.rfind("… (earlier lines not shown)\nline ", 0), 0u);
  // The note takes 30 bytes in UTF-8, so 40 leaves room for it on top of the limit.
  EXPECT_LE(shown.size(), bugs_view::kLogShown + 40);
  EXPECT_TRUE(shown.ends_with(log.substr(log.size() - 100)));
  // One long line: cut at a character, never inside one.
  const std::string one(300 * 1024, 'x');
  std::string accents;
  for (int i = 0; i < 150 * 1024; ++i) accents += "é";
  const std::string cut = bugs_view::shown_log(accents);
  // Each é is two bytes, so a half character left at the cut would make the kept part odd and
  // change the parity of the total.
  EXPECT_EQ(cut.size() % 2, std::string("… (earlier lines not shown)\n").size() % 2);
  // With one-byte characters and no line break to move to, exactly the limit is kept after the
  // note.
  EXPECT_EQ(bugs_view::shown_log(one).size(), std::string("… (earlier lines not shown)\n").size() + bugs_view::kLogShown);
}

class BugReportsDialog : public DialogHarness {
 protected:
  void set_list(std::vector<BugEntry> list) { engine_->shared().write()->bugs["k1"] = std::move(list); }
};

TEST_F(BugReportsDialog, LoadingUntilTheFirstAnswerThenNothingHere) {
  start(R"({"servers": [{"key": "k1", "name": "Friends", "status": "connected"}]})");
  open(modal::BugReports{"k1", 0});
  EXPECT_NE(text("Loading…"), nullptr);
  EXPECT_TRUE(shows("an AI coding assistant") || shows("AI coding assistant"));
  // An empty list is an answer, unlike a missing entry for k1, so the dialog leaves its loading
  // text.
  set_list({});
  frame();
  EXPECT_EQ(text("Loading…"), nullptr);
  EXPECT_NE(text("Nothing here."), nullptr);
  ASSERT_TRUE(click("Refresh"));
  EXPECT_EQ(calls().back(), "list_bugs k1");
  ASSERT_TRUE(click("Done"));
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST_F(BugReportsDialog, CardsOfTheChosenTabWithTheirButtons) {
  start(R"({"servers": [{"key": "k1", "name": "Friends", "status": "connected"}]})");
  // Two reports share a title, so the checks tell cards apart by their number.
  set_list({entry(11, BugStatus::New, "   ", "log line"), entry(12, BugStatus::Fixed, "Same"),
            entry(13, BugStatus::New, "Same", "second log")});
  open(modal::BugReports{"k1", 0});
  EXPECT_NE(text("#11"), nullptr);
  EXPECT_NE(text("(no title)"), nullptr);
  EXPECT_NE(text("#13"), nullptr);
  EXPECT_EQ(text("#12"), nullptr);
  ASSERT_NE(text("(no title)"), nullptr);
  EXPECT_EQ(text("(no title)")->colour, 0xeee6dfu);
  EXPECT_EQ(text("(no title)")->font, "inter-semibold");
  EXPECT_NE(rect("button:Approve for fixing"), nullptr);
  EXPECT_NE(rect("button:Mark fixed"), nullptr);
  EXPECT_EQ(rect("button:Back to new"), nullptr);
  EXPECT_TRUE(shows("Mar 5, 9:07 AM · Tovra 0.6.4 · linux x86_64"));
  EXPECT_NE(rect("bug-card"), nullptr);
  EXPECT_EQ(rect("bug-card")->colour, 0x2f2823u);
  ASSERT_TRUE(click("Reject"));  // the first card's
  // The call names the server, the report and the status that Reject stands for.
  EXPECT_EQ(calls().back(), "set_bug_status k1 11 2");

  // The logs are closed; opening one leaves the other closed.
  EXPECT_FALSE(shows("log line"));
  // These point into the record of the last frame, so the position is taken from them before the
  // click.
  std::vector<const DrawnItem*> logs;
  for (const auto& d : DrawRecord::last_frame())
    if (d.kind == DrawnItem::Kind::Text && d.text == "Log") logs.push_back(&d);
  // Both New cards are still listed after Reject: the click sent a call, and the list in the
  // shared state has not changed.
  ASSERT_EQ(logs.size(), 2u);
  click_at(centre(*logs[0]));
  EXPECT_TRUE(shows("log line"));
  EXPECT_FALSE(shows("second log"));

  // The Fixed tab.
  frames(2);
  // ImGui takes the widget's identity from the part after ###, so a count that changes in the
  // label leaves the tab the same widget.
  const DrawnItem* fixed = rect("selectable:Fixed (1)###bug-tab2");
  ASSERT_NE(fixed, nullptr);
  click_at(centre(*fixed));
  ASSERT_NE(dialog<modal::BugReports>(), nullptr);
  EXPECT_EQ(dialog<modal::BugReports>()->tab, 2);
  EXPECT_NE(text("#12"), nullptr);
  EXPECT_NE(rect("button:Back to new"), nullptr);
  EXPECT_EQ(rect("button:Mark fixed"), nullptr);
}

}  // namespace
}  // namespace tovra::test
