// Notice toasts: which notices show, the Copy label, the copied text and
// the report a toast fills in.
#include "app/ui/notice_toasts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "proto/version.h"

namespace tovra::app {
namespace {

using namespace std::chrono_literals;

TEST(NoticeToasts, WhichNoticesShow) {
  const auto t0 = ToastClock::now();
  std::vector<state::Notice> notices = {
      {"plain", t0, 1, false},
      {"error", t0, 2, true},
      {"dismissed", t0, 3, true},
  };
  const std::set<std::uint64_t> dismissed = {3};
  struct Case {
    ToastClock::duration age;
    std::vector<std::uint64_t> ids;
  } cases[] = {{0s, {1, 2}}, {5900ms, {1, 2}}, {6s, {2}}, {100s, {2}}};
  for (const auto& c : cases) {
    std::vector<std::uint64_t> got;
    for (const state::Notice* n : visible_notices(notices, dismissed, t0 + c.age)) got.push_back(n->id);
    EXPECT_EQ(got, c.ids) << std::chrono::duration<double>(c.age).count();
  }
}

TEST(NoticeToasts, CopiedShowsForTwoSecondsOnThatNoticeOnly) {
  const auto t0 = ToastClock::now();
  const std::optional<LastCopy> last = LastCopy{7, t0};
  EXPECT_EQ(copy_label(last, 7, t0 + 1900ms), "Copied");
  EXPECT_EQ(copy_label(last, 8, t0 + 100ms), "Copy");
  EXPECT_EQ(copy_label(last, 7, t0 + 2s), "Copy");
  EXPECT_EQ(copy_label(std::nullopt, 7, t0), "Copy");
}

TEST(NoticeToasts, CopiedTextCarriesVersionAndLocalTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(copied_text("Couldn't send: too large", 1700000000),
            "Couldn't send: too large\n(Tovra " + std::string(VERSION) + ", 2023-11-14 22:13)");
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  EXPECT_EQ(copied_text("x", 1700000000), "x\n(Tovra " + std::string(VERSION) + ", 2023-11-15 07:13)");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(NoticeToasts, ReportTakesEightyCharacters) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "é";
  const BugReportDraft d = report_draft(text);
  std::string want;
  for (int i = 0; i < 80; ++i) want += "é";
  EXPECT_EQ(d.title, want);
  EXPECT_EQ(d.description, "This error came up:\n" + text + "\n\nWhat I was doing: ");
  EXPECT_TRUE(d.include_log);
  EXPECT_EQ(report_draft("short").title, "short");
}

}  // namespace
}  // namespace tovra::app
