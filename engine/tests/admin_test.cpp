// Server administration: invites, the GIF key, the bug-report collection,
// the backups root; the answers of a scripted and of the real server.
#include <gtest/gtest.h>

#include "engine/bug_list.h"
#include "engine_fixture.h"
#include "proto/invite_link.h"
#include "recording_server.h"
#include "two_people.h"

namespace tovra::enginetest {
namespace {

BugEntry bug(std::int64_t id, BugStatus status, std::string title = {}) {
  BugEntry b;
  b.id = id;
  b.status = status;
  b.report.title = std::move(title);
  return b;
}

std::vector<std::int64_t> ids(const std::vector<BugEntry>& list) {
  std::vector<std::int64_t> out;
  for (const auto& b : list) out.push_back(b.id);
  return out;
}

TEST(BugList, NewFirstThenHighestId) {
  using S = BugStatus;
  struct Case {
    std::vector<BugEntry> in;
    std::vector<std::int64_t> want;
  };
  const std::vector<Case> cases = {
      {{bug(3, S::Fixed), bug(5, S::New), bug(9, S::Fixed), bug(7, S::New)}, {7, 5, 9, 3}},
      {{bug(3, S::Fixed), bug(5, S::New), bug(4, S::New), bug(9, S::Approved)}, {5, 4, 9, 3}},
      {{bug(1, S::Rejected), bug(2, S::Approved), bug(3, S::Fixed)}, {3, 2, 1}},
      {{}, {}},
  };
  for (auto c : cases) {
    lib::sort_bug_list(c.in);
    EXPECT_EQ(ids(c.in), c.want);
  }
  // Stable: equal keys keep the server's order.
  std::vector<BugEntry> twins = {bug(4, S::New, "first"), bug(4, S::New, "second")};
  lib::sort_bug_list(twins);
  EXPECT_EQ(twins[0].report.title, "first");
}

class AdminScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = engine.join(server.link());
    ASSERT_TRUE(k.ok()) << k.message();
    key = *k;
    ASSERT_TRUE(eventually([&] { return is(status_of(engine, key), state::ConnState::Connected); }));
  }
  std::vector<state::Notice> notices() { return engine.record()->state.read()->notices; }
  std::optional<std::vector<BugEntry>> bugs() {
    auto st = engine.record()->state.read();
    auto it = st->bugs.find(key);
    if (it == st->bugs.end()) return std::nullopt;
    return it->second;
  }

  RecordingServer server{ScriptedConn::ready_event()};
  TempDir tmp;
  Engine engine = start_engine(test_options(tmp.path()));
  std::string key;
};

TEST_F(AdminScripted, BugListOrderAndStatusBeforeTheAnswer) {
  using S = BugStatus;
  server.recorder().answer = [](const Request& r) -> std::optional<Event> {
    if (std::holds_alternative<req::ListBugs>(r))
      return ev::Bugs{{bug(3, S::Fixed), bug(5, S::New), bug(9, S::Fixed), bug(7, S::New)}};
    if (std::holds_alternative<req::SetBugStatus>(r))
      return ev::Error{ErrorCode::Forbidden, "Only the server's owner can approve bug reports."};
    return std::nullopt;
  };
  engine.list_bugs(key);
  ASSERT_TRUE(eventually([&] { return bugs().has_value(); }));
  EXPECT_EQ(ids(*bugs()), (std::vector<std::int64_t>{7, 5, 9, 3}));

  // Shown at once, before the server has answered; its refusal leaves it.
  engine.set_bug_status(key, 9, S::Approved);
  EXPECT_EQ((*bugs())[2].status, S::Approved);
  ASSERT_TRUE(eventually([&] { return !notices().empty(); }));
  EXPECT_EQ(notices().back().text, "Only the server's owner can approve bug reports.");
  EXPECT_TRUE(notices().back().error);
  EXPECT_EQ((*bugs())[2].status, S::Approved);
  // An id the list doesn't hold changes nothing locally, and is still sent.
  engine.set_bug_status(key, 99, S::Fixed);
  ASSERT_TRUE(eventually([&] { return server.recorder().count<req::SetBugStatus>() == 2; }));
  EXPECT_EQ(ids(*bugs()), (std::vector<std::int64_t>{7, 5, 9, 3}));
}

TEST_F(AdminScripted, InviteLinkThatDoesNotParseIsKeptAsItIs) {
  server.recorder().answer = [](const Request& r) -> std::optional<Event> {
    if (std::holds_alternative<req::CreateInvite>(r)) return ev::InviteCreated{"abc", "ask the owner"};
    return std::nullopt;
  };
  engine.create_invite(key, 3, std::nullopt);
  ASSERT_TRUE(eventually([&] { return engine.record()->state.read()->find_server(key)->last_invite.has_value(); }));
  EXPECT_EQ(engine.record()->state.read()->find_server(key)->last_invite, "ask the owner");
  EXPECT_EQ(server.recorder().requests(), (std::vector<Request>{req::CreateInvite{3, std::nullopt}}));
}

TEST_F(AdminScripted, GiphyKeyIsTrimmed) {
  // One after the other: two answers may be applied in either order.
  engine.set_giphy_key(key, "   ");
  ASSERT_TRUE(eventually([&] { return notices().size() == 1; }));
  engine.set_giphy_key(key, "  secret-key\t");
  ASSERT_TRUE(eventually([&] { return notices().size() == 2; }));
  EXPECT_EQ(server.recorder().requests(),
            (std::vector<Request>{req::SetGiphyKey{""}, req::SetGiphyKey{"secret-key"}}));
  EXPECT_EQ(notices()[0].text, "GIF search is off on this server.");
  EXPECT_EQ(notices()[1].text, "GIF search is on for everyone in this server.");
  EXPECT_FALSE(notices()[0].error);
  EXPECT_FALSE(notices()[1].error);
}

TEST(Admin, WithoutSessionNothingIsShown) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  e.create_invite("nowhere", std::nullopt, std::nullopt);
  e.set_giphy_key("nowhere", "k");
  e.list_bugs("nowhere");
  e.set_bug_reports("nowhere", true);
  e.rename_emoji("nowhere", "id", "name");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(e.record()->state.read()->notices.empty());

  e.set_backup_dir(tmp.path() / "backups");
  EXPECT_EQ(Config::load(tmp.path()).backup_dir, tmp.path() / "backups");
  e.set_backup_dir(std::nullopt);
  EXPECT_EQ(Config::load(tmp.path()).backup_dir, std::nullopt);
}

TEST(AdminWithServer, OwnerAndMember) {
  TwoPeople p;
  auto notices = [](Engine& e) { return e.record()->state.read()->notices; };

  // The owner's invite is stored in canonical form.
  p.a.create_invite(p.key, 5, 3600);
  std::optional<std::string> link;
  ASSERT_TRUE(eventually([&] {
    link = p.a.record()->state.read()->find_server(p.key)->last_invite;
    return link.has_value();
  }));
  auto parsed = invite::parse(*link);
  ASSERT_TRUE(parsed.ok()) << *link;
  EXPECT_EQ(invite::format(*parsed), *link);
  EXPECT_TRUE(parsed->code.has_value());

  p.a.set_giphy_key(p.key, "   ");
  ASSERT_TRUE(eventually([&] { return !notices(p.a).empty(); }));
  EXPECT_EQ(notices(p.a).back().text, "GIF search is off on this server.");

  // The owner's list (empty here) is stored; a member's request is refused.
  p.a.list_bugs(p.key);
  ASSERT_TRUE(eventually([&] { return p.a.record()->state.read()->bugs.count(p.key) == 1; }));
  EXPECT_TRUE(p.a.record()->state.read()->bugs.at(p.key).empty());
  p.b.list_bugs(p.key);
  ASSERT_TRUE(eventually([&] { return !notices(p.b).empty(); }));
  EXPECT_EQ(notices(p.b).back().text, "Only the server's owner can read bug reports.");
  EXPECT_TRUE(notices(p.b).back().error);
  EXPECT_EQ(p.b.record()->state.read()->bugs.count(p.key), 0u);
}

}  // namespace
}  // namespace tovra::enginetest
