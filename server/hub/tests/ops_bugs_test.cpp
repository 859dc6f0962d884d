// Bug reports handed in before login: the switch, the hourly limits, the
// inbox cap and the field caps, over a real store.
#include "server/hub/bug_inbox.h"
#include "server/hub/tests/ops_fixture.h"

namespace tovra::opstest {
namespace {

class BugIntake : public Ops {
 protected:
  static hub::IpAddress ip(std::uint8_t last) { return hub::IpAddress::v4({10, 0, 0, last}); }
  static BugReport report(std::string title = "it broke", std::string body = "details") {
    BugReport r;
    r.title = std::move(title);
    r.body = std::move(body);
    return r;
  }
  std::string send(std::uint8_t from, const BugReport& r = report()) {
    return hub->receive_bug_report(ip(from), r).value_or("accepted");
  }
};

TEST_F(BugIntake, OffUnlessTheSwitchIsExactlyOne) {
  EXPECT_EQ(send(1), "This server doesn't collect bug reports.");
  ASSERT_TRUE(hub->db().set_meta("bug_reports", "yes").ok());
  EXPECT_EQ(send(1), "This server doesn't collect bug reports.");
  ASSERT_TRUE(hub->db().set_meta("bug_reports", "1").ok());
  // Refusals while off recorded nothing: five still pass.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(1), "accepted") << i;
}

TEST_F(BugIntake, HourlyLimitsPerAddressAndServer) {
  ASSERT_TRUE(hub->db().set_meta("bug_reports", "1").ok());
  Person& watcher = add("w");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(send(1), "accepted");
  EXPECT_EQ(send(1), "Lots of reports just now. Please try again in a while.");
  // An empty report still counts against the limits.
  EXPECT_EQ(send(2, report(" ", "\n")), "The report is empty.");
  for (std::uint8_t a = 3; a < 14; ++a)
    for (int i = 0; i < 5; ++i) send(a);
  // 5 + 1 + 54 accepted or counted so far.
  EXPECT_EQ(hub->db().count_new_bug_reports(), 59);
  EXPECT_EQ(send(20), "Lots of reports just now. Please try again in a while.");
  EXPECT_EQ(of_type<ev::ServerUpdated>(events(watcher)).size(), 59u);
  // An hour later everything is forgotten.
  clock_now += std::chrono::seconds(3600);
  EXPECT_EQ(send(1), "accepted");
}

TEST_F(BugIntake, InboxCapAndFieldCleaning) {
  ASSERT_TRUE(hub->db().set_meta("bug_reports", "1").ok());
  BugReport r = report("  ", "body");
  r.title = std::string(149, 'a') + "\u00e9";  // the 150th byte falls inside é
  r.body = "line\r\n\ttab\x7f\u0085";
  r.os = std::string(81, 'o');
  ASSERT_EQ(send(1, r), "accepted");
  auto stored = hub->db().list_bug_reports(1).at(0).report;
  EXPECT_EQ(stored.title, std::string(149, 'a'));
  EXPECT_EQ(stored.body, "line\n\ttab");
  EXPECT_EQ(stored.os, std::string(80, 'o'));
  // Spaces-only title with a body is kept as sent.
  ASSERT_EQ(send(2, report("   ", "b")), "accepted");
  EXPECT_EQ(hub->db().list_bug_reports(1).at(0).report.title, "   ");
  EXPECT_EQ(conn::clip_report_field(std::string(151, 'x'), 150), std::string(150, 'x'));

  for (int i = 0; i < 1998; ++i) ASSERT_TRUE(hub->db().insert_bug_report(report()).ok());
  EXPECT_EQ(send(3), "The bug inbox is full right now.");
}

}  // namespace
}  // namespace tovra::opstest
