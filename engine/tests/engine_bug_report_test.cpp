// Bug reports through the engine: to the built tovra-server collecting them,
// and with nowhere to send them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_fixture.h"
#include "server/start/tests/sql_peek.h"

namespace tovra::enginetest {
namespace {

// Matches the whole text and the error flag, so a failure notice can't pass for a success. The
// read guard is held until return, which keeps the list steady during the loop.
bool has_notice(const Engine& e, const std::string& text, bool error) {
  auto st = e.record()->state.read();
  for (const auto& n : st->notices)
    if (n.text == text && n.error == error) return true;
  return false;
}

// TOVRA_BUG_SERVER for the test's life.
class BugServerVariable {
 public:
  explicit BugServerVariable(const std::string& value) { ::setenv("TOVRA_BUG_SERVER", value.c_str(), 1); }
  ~BugServerVariable() { ::unsetenv("TOVRA_BUG_SERVER"); }
};

TEST(EngineBugReport, SentToTheRealServerWithTheLog) {
  ServerProcess server;
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  auto key = e.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(eventually([&] { return is(status_of(e, *key), state::ConnState::Connected); }));
  // The owner switches collecting on first, and the reply is awaited so that the setting is in
  // place before the report goes out.
  auto on = Engine::session(*e.record(), *key)->request(req::SetBugReports{true});
  auto answer = await_reply(*e.record(), std::move(on));
  ASSERT_TRUE(answer && std::holds_alternative<ev::Ok>(*answer)) << error_text(answer);

  testing::write_file(tmp.path() / "tovra.log", "first line\nsecond line\n");
  // The target is address, port and then the key that join returned, after a slash.
  BugServerVariable target("127.0.0.1:" + std::to_string(server.port()) + "/" + *key);
  e.report_bug("  It crashed \n", "\tWhen I clicked twice. ", true);
  // Waiting for the success notice comes first, since the row is read straight from the server's
  // database file.
  ASSERT_TRUE(eventually([&] { return has_notice(e, "Thanks! Your bug report was sent.", false); }));

  testing::SqlPeek db(server.data() / "tovra.db");
  auto rows = db.rows("SELECT title, body, app_version, os, log FROM bug_reports");
  ASSERT_EQ(rows.size(), 1u);
  // Title and text arrive with outer whitespace trimmed, "  It crashed \n" becoming "It crashed",
  // while the log keeps its final newline.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"It crashed", "When I clicked twice.", "0.6.4", "linux (x86_64)",
                                               "first line\nsecond line\n"}));
}

// A target without the key part counts as no target, so the user gets an error notice; no server
// is started here.
TEST(EngineBugReport, NowhereToSend) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  BugServerVariable target("127.0.0.1:7766");  // no fingerprint
  e.report_bug("Title", "Text", false);
  ASSERT_TRUE(eventually([&] {
    return has_notice(e, "Couldn't send the bug report: This copy of Tovra has nowhere to send bug reports.", true);
  }));
}

}  // namespace
}  // namespace tovra::enginetest
