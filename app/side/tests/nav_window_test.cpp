// The navigation views in the real App over the fake engine, in a real
// window on the test's X server: the rail, the welcome screen, the friends
// tabs, the failed connection's box and the member groups' headers, read
// back from what the frame drew and the pixels under it. With
// TOVRA_NAV_SHOTS=folder each test writes its screenshot there.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/images/codecs.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/window_shot.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {
using namespace shots;

// The tests in this file all go through this wrapper, so the name of the screenshot variable
// stands in one place. The fixture is the JSON the fake engine starts from, and setup then steers
// the App to the view under test. extra is taken by value so that it can be moved on.
Shot run(const std::string& name, const std::string& fixture, const std::function<void(App&)>& setup,
         Probe::Extra extra = {}, int frames = 6) {
  return run_shot("TOVRA_NAV_SHOTS", name, fixture, setup, std::move(extra), frames);
}


// rfind with position 0 can match only at the start, so this is a prefix test. Only rectangles
// count; a drawn text that begins the same way is left out.
std::size_t count_rects(const Shot& s, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(s.items.begin(), s.items.end(), [&](const DrawnItem& d) {
    return d.kind == DrawnItem::Kind::Rect && d.text.rfind(prefix, 0) == 0;
  }));
}

TEST(NavWindow, Rail) {
  // The 114 is 1 + 2 + 3 + 90 + 5 + 6 + 7, so it includes the 90 from the blocked p7. The others
  // alone make 24, which would not reach the cap. p6 stands last in the list but has more mentions
  // than p1 to p5, so the missing bubble for p6 also shows that the cut does not go by count.
  const std::string fixture = R"({"own_id": "me", "display_name": "Me", "blocked": ["p7"],
   "servers": [{"key": "k1", "name": "camp fire night", "status": "connected", "features": ["dms"],
     "members": [{"user_id": "p1", "name": "Pia"}, {"user_id": "p2", "name": "Quin"}, {"user_id": "p3", "name": "Rae"},
                 {"user_id": "p4", "name": "Sol"}, {"user_id": "p5", "name": "Tam"}, {"user_id": "p6", "name": "Uma"},
                 {"user_id": "p7", "name": "Vic"}],
     "dms": [{"id": 901, "with": "p1", "last_message": 1}, {"id": 902, "with": "p2", "last_message": 1},
             {"id": 903, "with": "p3", "last_message": 1}, {"id": 904, "with": "p7", "last_message": 1},
             {"id": 905, "with": "p4", "last_message": 1}, {"id": 906, "with": "p5", "last_message": 1},
             {"id": 907, "with": "p6", "last_message": 1}],
     "mentions": [{"channel": 901, "count": 1}, {"channel": 902, "count": 2}, {"channel": 903, "count": 3},
                  {"channel": 904, "count": 90}, {"channel": 905, "count": 5}, {"channel": 906, "count": 6},
                  {"channel": 907, "count": 7}]},
    {"key": "k2", "name": "Lodge", "status": "failed: refused"},
    {"key": "k3", "name": "Den", "status": "connecting"}]})";
  const Shot s = run("rail", fixture, [](App& a) { a.nav().select_server(std::string("k1")); });
  // The home badge: 114 waiting messages read "99".
  const DrawnItem* badge = nullptr;
  // The text alone could match elsewhere in the window. A right edge below 72 keeps the match
  // inside the rail.
  for (const auto& d : s.items)
    if (d.kind == DrawnItem::Kind::Text && d.text == "99" && d.max.x < 72) badge = &d;
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(count_rects(s, "rail:bubble:"), 5u);  // six to show, five shown; the blocked one never
  EXPECT_EQ(rect(s, "rail:bubble:p7"), nullptr);
  EXPECT_EQ(rect(s, "rail:bubble:p6"), nullptr);
  // The selected server's initials on the accent.
  const DrawnItem* k1 = rect(s, "rail:server:k1");
  ASSERT_NE(k1, nullptr);
  // Three words, "camp fire night", give two capitals, from the first two words.
  EXPECT_NE(find(s, "CF"), nullptr);
  // The sample lies 4 points under the top edge, so that it reads the fill and not the initials.
  EXPECT_TRUE(near(pixel(s, ImVec2(centre(*k1).x, k1->min.y + 4)), 0xff7a3d));
  const DrawnItem* failed = rect(s, "rail:mark:k2");
  const DrawnItem* connecting = rect(s, "rail:mark:k3");
  // Both pointers are dereferenced below, so a missing mark has to end the test here.
  ASSERT_TRUE(failed && connecting);
  EXPECT_TRUE(near(pixel(s, centre(*failed)), 0xe5484d));
  EXPECT_TRUE(near(pixel(s, centre(*connecting)), 0x7d7067));
  EXPECT_NE(rect(s, "rail:add"), nullptr);
}

TEST(NavWindow, WelcomeScreen) {
  // With no servers in the fixture the welcome screen comes up by itself, and the setup has
  // nothing to choose.
  const Shot s = run("welcome", R"({"own_id": "me", "display_name": "Ada"})", [](App&) {});
  for (const char* text : {"Welcome to Tovra", "What should people call you?", "Join a server", "Create a server"})
    EXPECT_NE(find(s, text), nullptr) << text;
  const DrawnItem* tile = rect(s, "welcome:tile");
  ASSERT_NE(tile, nullptr);
  // Sampled 6 points inside the left edge at mid height, to read the tile's own fill and not its
  // contents.
  EXPECT_TRUE(near(pixel(s, ImVec2(tile->min.x + 6, centre(*tile).y)), 0x241d19));
  const DrawnItem* join = rect(s, "welcome:join");
  ASSERT_NE(join, nullptr);
  EXPECT_TRUE(near(pixel(s, ImVec2(join->min.x + 6, centre(*join).y)), 0x3a312b));
  // Only the fixed start of the line is compared, because the test does not know the code that
  // follows it. One match among the drawn items is enough.
  bool safety = false;
  for (const auto& d : s.items) safety = safety || d.text.rfind("Your safety code: ", 0) == 0;
  EXPECT_TRUE(safety);
}

TEST(NavWindow, FriendsTabsWithTheBadge) {
  // One request in each direction: the pending heading has to count both, which gives the 2 below.
  const std::string fixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire", "status": "connected",
     "features": ["dms"], "members": [{"user_id": "ann", "name": "Ann", "online": true},
                                      {"user_id": "bob", "name": "Bob", "online": true}],
     "relations": {"ann": "incoming", "bob": "outgoing"}}]})";
  const Shot s = run("friends", fixture, [](App& a) {
    a.nav().home_view = true;
    // Index 2 is the Pending tab, as the heading and the tab's fill below confirm.
    a.nav().friends_tab = 2;
  });
  const DrawnItem* badge = rect(s, "friends:pending-badge");
  ASSERT_NE(badge, nullptr);
  // Close to the left edge, so that the badge's number is not what gets sampled.
  EXPECT_TRUE(near(pixel(s, ImVec2(badge->min.x + 3, centre(*badge).y)), 0xe5484d));
  EXPECT_NE(find(s, "PENDING — 2"), nullptr);
  EXPECT_NE(find(s, "Incoming Friend Request"), nullptr);
  EXPECT_NE(find(s, "Outgoing Friend Request"), nullptr);
  const DrawnItem* tab = rect(s, "friends:tab:Pending");
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(near(pixel(s, ImVec2(tab->min.x + 3, centre(*tab).y)), 0x3a312b));
  EXPECT_NE(rect(s, "friends:tab:Add Friend"), nullptr);  // green-filled while another tab is current
  EXPECT_NE(find(s, "Direct Messages"), nullptr);
}

TEST(NavWindow, FailedConnectionBox) {
  // The status holds the state and its reason in one string. After "failed: " the rest, "refused",
  // is what the screen shows as a text of its own.
  const std::string fixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "Lodge", "status": "failed: refused"}]})";
  const Shot s = run("failure", fixture, [](App& a) { a.nav().select_server(std::string("k1")); });
  const DrawnItem* box = rect(s, "connection-box:failed");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(near(pixel(s, ImVec2(box->max.x - 8, centre(*box).y)), 0x4a1f1f));
  EXPECT_NE(find(s, "Retry now"), nullptr);
  // The central area says the same.
  std::size_t refused = 0;
  // The comparison is evaluated before the addition, so an item adds 1 when it is a text reading
  // exactly "refused" and 0 otherwise. The expected 2 are the box and the central area.
  for (const auto& d : s.items) refused += d.kind == DrawnItem::Kind::Text && d.text == "refused";
  EXPECT_EQ(refused, 2u);
}

TEST(NavWindow, MemberGroupHeaders) {
  // Each member lands in a different group. Ann is online with the hoisted role, so she stands
  // under Mods; Me is online without one, so under ONLINE; Eve holds the role too, but being
  // offline puts her under OFFLINE. A member counted twice would turn one of the 1s into a 2.
  const std::string fixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "Campfire", "status": "connected",
     "me": "me", "channels": [{"id": 1, "kind": "text", "name": "general"}],
     "roles": [{"id": 10, "name": "Mods", "color": 4891647, "position": 5, "hoist": true}],
     "members": [{"user_id": "me", "name": "Me", "online": true, "role": "owner"},
                 {"user_id": "ann", "name": "Ann", "online": true, "roles": [10]},
                 {"user_id": "eve", "name": "Eve", "online": false, "roles": [10]}]}]})";
  const Shot s = run("members", fixture, [](App& a) { a.nav().select_server(std::string("k1")); });
  for (const char* text : {"Mods — 1", "ONLINE — 1", "OFFLINE — 1"}) {
    const DrawnItem* h = find(s, text);
    ASSERT_NE(h, nullptr) << text;
    EXPECT_GT(h->min.x, 1040) << text;  // in the member column
    // The role's own colour, 4891647 or 0x4aa3ff, must not reach its header: all three headers
    // share the same grey.
    EXPECT_EQ(h->colour, 0x7d7067u);
    // 4 points left of the text there is no glyph, so this reads the column's background.
    EXPECT_TRUE(near(pixel(s, ImVec2(h->min.x - 4, centre(*h).y)), 0x1e1916)) << text;
  }
  // Both lookups were checked for null in the loop above, whose ASSERT_NE would have ended the
  // test.
  EXPECT_LT(find(s, "Mods — 1")->min.y, find(s, "ONLINE — 1")->min.y);
}

}  // namespace
}  // namespace tovra::app
