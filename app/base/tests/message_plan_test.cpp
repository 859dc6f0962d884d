// The message list's row plan and the texts around messages, with the time
// zone and "now" fixed.
#include "app/base/message_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "app/base/message_texts.h"

namespace tovra::chat {
namespace {

// New York's rules written out, so no zone database is needed.
class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    // Five hours behind UTC, with summer time from the second Sunday in March to the first Sunday
    // in November. The dates in early March below therefore still use winter time.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // The C library caches the zone, so each change of TZ is followed by tzset.
    tzset();
  }
  void TearDown() override {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Empty when TZ was not set at all. TearDown then removes the variable, since an empty TZ would
  // mean something different from none.
  std::optional<std::string> old_;
};

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kNow = 1772654820000;          // Wed March 4 2026, 3:07 PM local
// Only two minutes before kAfterMidnight, well inside the seven minutes for grouping, so a split
// between the two can come only from the change of day.
constexpr std::int64_t kBeforeMidnight = 1772513940000;  // March 2, 11:59 PM
constexpr std::int64_t kAfterMidnight = 1772514060000;   // March 3, 0:01 AM
constexpr std::int64_t kChristmas = 1766671500000;       // Dec 25 2025, 9:05 AM

using Texts = FixedZone;

TEST_F(Texts, LabelsAndTimeStamps) {
  // Days are calendar days, not spans of 24 hours. Fifteen hours before kNow is 12:07 AM and still
  // Today, while sixteen hours before is 11:07 PM and Yesterday. kAfterMidnight is also Yesterday,
  // although it lies 39 hours back.
  struct Case {
    std::int64_t ms;
    const char* day;
    const char* time;
    const char* since;
  } cases[] = {
      {kNow, "Today", "Today at 3:07 PM", "Mar 4, 2026"},
      {kNow - 15 * 60 * kMinute, "Today", "Today at 12:07 AM", "Mar 4, 2026"},
      {kNow - 16 * 60 * kMinute, "Yesterday", "Yesterday at 11:07 PM", "Mar 3, 2026"},
      {kAfterMidnight, "Yesterday", "Yesterday at 12:01 AM", "Mar 3, 2026"},
      {kBeforeMidnight, "March 2, 2026", "3/2/2026 11:59 PM", "Mar 2, 2026"},
      {kChristmas, "December 25, 2025", "12/25/2025 9:05 AM", "Dec 25, 2025"},
      // With a 64-bit time_t every millisecond count has a calendar date.
      {INT64_MAX, "August 17, 292278994", "8/17/292278994 2:12 AM", "Aug 17, 292278994"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_label(c.ms, kNow), c.day) << c.ms;
    EXPECT_EQ(message_time_text(c.ms, kNow), c.time) << c.ms;
    EXPECT_EQ(member_since_date(c.ms, kNow), c.since) << c.ms;
  }
}

TEST(Snippet, LineBreaksAndTheCut) {
  const std::string eighty(80, 'a');
  // The limit n doesn't count the ellipsis: 81 characters with n = 80 give 80 and the mark, while
  // exactly 80 stay whole. A \r\n pair turns into one space, not two.
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  } cases[] = {
      {eighty, 80, eighty},
      {eighty + "b", 80, eighty + "\u2026"},
      {"one\ntwo\r\nthree\rfour", 80, "one two three four"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9\u2026"},  // characters, not bytes
      {"", 80, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_snippet(c.text, c.n), c.want) << c.text;
}

// A history written as lines: author, minutes after a start, and options.
struct Msg {
  std::int64_t id;
  std::string author;
  std::int64_t at;  // Unix ms
  bool reply = false;
};

// The defaults describe a loaded channel whose older history isn't complete, with no request
// running and nothing being sent.
state::ChannelView view_of(const std::vector<Msg>& msgs, bool complete = false, bool live = true,
                           bool loading = false, std::size_t pending = 0) {
  state::ChannelView v;
  for (const auto& m : msgs) {
    Message x;
    x.id = m.id;
    x.author = m.author;
    x.created_at = m.at;
    // Each reply points at message 1, as the cases only need a reply to be present.
    if (m.reply) x.reply_to = 1;
    v.messages.upsert(x);
  }
  v.complete = complete;
  v.live = live;
  v.loading = loading;
  // Default entries are enough, because the plan's words show only how many are pending.
  v.pending.resize(pending);
  return v;
}

// The plan as short words: I intro, L loading, D day divider, N new
// divider, B<n>/b<n> collapsed/expanded run, M<id> or g<id> (grouped), P pending.
std::string words(const std::vector<PlanRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (!out.empty()) out += ' ';
    switch (r.kind) {
      case RowKind::Intro: out += "I"; break;
      case RowKind::LoadingOlder: out += "L"; break;
      case RowKind::DayDivider: out += "D"; break;
      case RowKind::NewDivider: out += "N"; break;
      // The number after the letter is the count of messages in the run, not an id.
      case RowKind::BlockedRun: out += (r.expanded ? "b" : "B") + std::to_string(r.run); break;
      case RowKind::Message: out += (r.grouped ? "g" : "M") + std::to_string(r.id); break;
      case RowKind::Pending: out += "P"; break;
    }
  }
  return out;
}

using Plan = FixedZone;

TEST_F(Plan, Rows) {
  const std::int64_t t = kChristmas;
  // Message 2 comes 7 * 60 - 1 = 419 seconds after message 1 and is grouped. Message 3 follows
  // exactly 420 seconds after message 2 and stands alone, so the limit itself is already too long.
  const std::int64_t m = kMinute;
  struct Case {
    const char* name;
    state::ChannelView view;
    // The divider goes before the first message from someone else with an id above the marker. The
    // marker need not be an id in the list: 6 between messages 5 and 7 puts it before 7.
    std::optional<std::int64_t> marker;
    // Neighbouring blocked messages share one run even when their authors differ: x, x, y make B3.
    // A run opens without a day divider, and the message after it gets one although the day is the
    // same.
    std::set<std::string, std::less<>> blocked;
    // Holds the id of a run's first message, here 2 for the run 2, 3, 4. The run's row stays in
    // place, and its messages follow it ungrouped.
    std::set<std::int64_t> expanded;
    std::string want;
  } cases[] = {
      {"6 min 59 s grouped, 7 min not", view_of({{1, "a", t}, {2, "a", t + 7 * m - 1000}, {3, "a", t + 14 * m - 1000}}),
       {}, {}, {}, "D M1 g2 M3"},
      {"a reply is never grouped", view_of({{1, "a", t}, {2, "a", t + m, true}}), {}, {}, {}, "D M1 M2"},
      {"another author is not grouped", view_of({{1, "a", t}, {2, "b", t + m}}), {}, {}, {}, "D M1 M2"},
      {"midnight divides", view_of({{1, "a", kBeforeMidnight}, {2, "a", kAfterMidnight}}), {}, {}, {},
       "D M1 D M2"},
      {"NEW skips own messages and shows once",
       view_of({{1, "b", t}, {2, "me", t + m}, {3, "b", t + 2 * m}, {4, "b", t + 3 * m}}), 2, {}, {},
       "D M1 M2 N M3 g4"},
      {"NEW before a smaller id waits", view_of({{5, "b", t}, {7, "b", t + m}}), 6, {}, {}, "D M5 N M7"},
      {"three blocked make one row, the next gets a divider",
       view_of({{1, "a", t}, {2, "x", t + m}, {3, "x", t + 2 * m}, {4, "y", t + 3 * m}, {5, "a", t + 4 * m}}), {},
       {"x", "y"}, {}, "D M1 B3 D M5"},
      {"expanded run ungrouped",
       view_of({{1, "a", t}, {2, "x", t + m}, {3, "x", t + 2 * m}, {4, "x", t + 3 * m}, {5, "a", t + 4 * m}}), {},
       {"x"}, {2}, "D M1 b3 M2 M3 M4 D M5"},
      {"a run of one", view_of({{1, "x", t}}), {}, {"x"}, {}, "B1"},
      {"pending after the history", view_of({{1, "a", t}}, false, true, false, 2), {}, {}, {}, "D M1 P P"},
      {"complete history opens with the intro", view_of({{1, "a", t}}, true), {}, {}, {}, "I D M1"},
      {"empty and loaded: intro", view_of({}, false, true), {}, {}, {}, "I"},
      {"empty before the newest page: nothing", view_of({}, false, false), {}, {}, {}, ""},
      {"loading older", view_of({{1, "a", t}}, false, true, true), {}, {}, {}, "L D M1"},
      {"complete wins over loading", view_of({{1, "a", t}}, true, true, true), {}, {}, {}, "I D M1"},
  };
  for (const auto& c : cases) {
    // The user is "me" throughout, which is what makes message 2 in the NEW case an own message.
    const PlanInput in{c.view, c.marker, "me", c.blocked, c.expanded, kNow};
    EXPECT_EQ(words(message_list_plan(in)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tovra::chat
