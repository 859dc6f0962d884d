// The lists in the real App over the fake engine, in a real window on the
// test's X server: what each frame drew (texts, shapes and their colours)
// and the pixels under a few of them. With TOVRA_LISTS_SHOTS=folder each
// test writes its screenshot there.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/dialogs/emoji_list.h"
#include "app/fixture/fake_engine.h"
#include "app/images/codecs.h"
#include "app/base/message_texts.h"
#include "app/toolkit/role_list.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/window_shot.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"
#include "proto/crypto/safety.h"

namespace tovra::app {
namespace {
using namespace shots;

// Runs the App on `fixture` and returns a Shot with both the recorded items and the pixels, so a
// test can find an item by its text or role and then sample the screen inside its rectangle.
// `setup` puts the App into the wanted state, such as the home view, and `extra` can draw more
// through the App. The name of the environment variable for the screenshots is fixed here for the
// tests that use it.
Shot run(const std::string& name, const std::string& fixture, const std::function<void(App&)>& setup,
         Probe::Extra extra = {}, int frames = 6) {
  return run_shot("TOVRA_LISTS_SHOTS", name, fixture, setup, std::move(extra), frames);
}

// Replaces each "@KEY@" of the text with its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // The search goes on after the inserted value, so a value that held its own key would not be
  // replaced again. The closing "@" keeps "@H1@" from matching inside "@H1B@", so the order of the
  // pairs does not matter.
  for (const auto& [k, v] : values)
    for (std::size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + v.size())) text.replace(at, k.size(), v);
  return text;
}

// A server with channels, roles, members, a call and a channel history.
std::string server_fixture() {
  // Message times count back from the present: one group about three days old and one from the
  // last hour, whatever the date of the run.
  const std::int64_t now = chat::now_ms(), day = 86'400'000, minute = 60'000;
  auto at = [&](std::int64_t ms) { return std::to_string(ms); };
  // Each entry feeds a check in the tests below. The blocked "mal" has three messages in a row to
  // fold, message 9 answers one that is loaded and 11 answers one that is not, and Bob is both
  // muted and deaf. Only "Mods" is hoisted, while ann and Bob share "Artists". Role colours are
  // decimal RGB: 4891647 is 0x4aa3ff and 16738986 is 0xff6aaa, the values the tests expect on
  // names and dots.
  return fill(R"({"own_id": "me", "display_name": "Me", "blocked": ["mal"],
 "call": {"server": "k1", "channel": 5, "session": 2, "speaking": [3]},
 "servers": [{"key": "k1", "name": "Campfire", "status": "connected", "features": ["dms"], "me": "me",
   "bug_reports": true, "new_bug_reports": 3,
   "channels": [{"id": 1, "kind": "text", "name": "general"}, {"id": 2, "kind": "text", "name": "random"},
                {"id": 3, "kind": "text", "name": "links"}, {"id": 5, "kind": "voice", "name": "Lounge"},
                {"id": 6, "kind": "voice", "name": "Games"}],
   "unread": [2, 6], "mentions": [{"channel": 3, "count": 1234}],
   "roles": [{"id": 10, "name": "Mods", "color": 4891647, "position": 5, "hoist": true, "perms": 1},
             {"id": 11, "name": "Artists", "color": 16738986, "position": 3}],
   "members": [{"user_id": "me", "name": "Me", "online": true, "role": "owner", "joined_at": @JOINED@},
               {"user_id": "ann", "name": "ann", "online": true, "roles": [10, 11], "joined_at": @JOINED@},
               {"user_id": "bob", "name": "Bob", "online": true, "roles": [11]},
               {"user_id": "bob2", "name": "bob2", "online": true},
               {"user_id": "mal", "name": "Mal", "online": false},
               {"user_id": "zed", "name": "Zed", "online": false, "role": "admin"}],
   "voice": [{"session": 2, "user_id": "me", "channel": 5},
             {"session": 3, "user_id": "ann", "channel": 5, "mute": true, "tracks": ["screen"]},
             {"session": 4, "user_id": "bob", "channel": 5, "mute": true, "deaf": true, "tracks": ["camera"]}],
   "relations": {"bob": "friend", "bob2": "incoming"},
   "emojis": [{"id": "emoji-file-1", "name": "party", "by": "ann"}, {"id": "emoji-file-2", "name": "cake", "by": "zed"}],
   "first_unread": [{"channel": 1, "id": 8}],
   "history": [{"channel": 1, "complete": true, "messages": [
     {"id": 1, "author": "bob", "content": "Did anyone try the new build?", "at": @D2@},
     {"id": 2, "author": "bob", "content": "It crashed once on start for me", "at": @D2B@},
     {"id": 3, "author": "ann", "content": "Works here", "at": @D2C@},
     {"id": 4, "author": "mal", "content": "spam", "at": @D1@},
     {"id": 5, "author": "mal", "content": "spam", "at": @D1@},
     {"id": 6, "author": "mal", "content": "spam", "at": @D1@},
     {"id": 7, "author": "ann", "content": "Morning all", "at": @H1@},
     {"id": 8, "author": "me", "content": "Hi Ann", "at": @H1B@},
     {"id": 9, "author": "bob", "content": "Fixed now", "at": @H1C@, "reply_to": 2},
     {"id": 10, "author": "ann", "content": "Great news!", "at": @H1D@},
     {"id": 11, "author": "bob", "content": "About that old one", "at": @H1D@, "reply_to": 999}]}],
   "dms": [{"id": 900, "with": "bob", "last_message": 5}]}]})",
              {{"@JOINED@", at(1700000000000)},
               {"@D2@", at(now - 3 * day)},
               {"@D2B@", at(now - 3 * day + minute)},
               {"@D2C@", at(now - 3 * day + 2 * minute)},
               {"@D1@", at(now - 3 * day + 3 * minute)},
               {"@H1B@", at(now - 50 * minute)},
               {"@H1C@", at(now - 40 * minute)},
               {"@H1D@", at(now - 30 * minute)},
               {"@H1@", at(now - 60 * minute)}});
}

TEST(ListsWindow, ServerViewSidebarMembersAndMessages) {
  // The empty set-up is deliberate: "general" has to be selected without any click.
  const Shot s = run("server", server_fixture(), [](App&) {});

  // The channel column: the selected row's fill under its name's left.
  const DrawnItem* active = rect(s, "channel:active:general");
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->colour, 0x3a312bu);
  // The record tells what was asked for, the pixel what reached the screen, so a fill painted over
  // later fails here.
  EXPECT_EQ(pixel(s, ImVec2(active->max.x - 30, centre(*active).y)), 0x3a312bu);
  ASSERT_NE(find(s, "3"), nullptr);  // the bug-reports badge
  EXPECT_NE(rect(s, "bugs:badge"), nullptr);
  ASSERT_NE(find(s, "1234"), nullptr);  // in full
  // "random" has its pill from the unread list and "links" from its mentions alone. "general" is
  // the selected channel and has none, although it has a first unread message.
  EXPECT_NE(rect(s, "channel:pill:random"), nullptr);
  EXPECT_NE(rect(s, "channel:pill:links"), nullptr);
  EXPECT_EQ(rect(s, "channel:pill:general"), nullptr);
  EXPECT_EQ(find(s, "random")->font, "inter-semibold");  // unread: bold
  EXPECT_NE(rect(s, "channel:open-chat:Games"), nullptr);  // unread voice channel: painted unhovered
  // The Lounge is not unread, so its chat button stays away while the pointer is elsewhere.
  EXPECT_EQ(rect(s, "channel:open-chat:Lounge"), nullptr);
  const DrawnItem* live = rect(s, "participant:live");
  ASSERT_NE(live, nullptr);
  // Two pixels in from the left edge, to sample the fill and not the letters of "LIVE".
  EXPECT_TRUE(near(pixel(s, ImVec2(live->min.x + 2, centre(*live).y)), 0xe5484d));
  ASSERT_NE(find(s, "LIVE"), nullptr);
  const DrawnItem* loudspeaker = rect(s, "channel:glyph:Lounge");
  ASSERT_NE(loudspeaker, nullptr);
  // The call runs in the Lounge, so its glyph is green, while the one of Games keeps the plain
  // grey.
  EXPECT_EQ(loudspeaker->colour, 0x6cc070u);
  EXPECT_EQ(rect(s, "channel:glyph:Games")->colour, 0x7d7067u);
  int green = 0;
  // A glyph covers only part of its rectangle and its edges are blended, so the test counts pixels
  // close to the green and asks for more than 8.
  for (int y = int(loudspeaker->min.y); y < int(loudspeaker->max.y); ++y)
    for (int x = int(loudspeaker->min.x); x < int(loudspeaker->max.x); ++x) green += near(s.pixels.at(x, y), 0x6cc070, 30);
  EXPECT_GT(green, 8);
  // The speaking ring around ann's avatar, and marks: headphones over the microphone.
  const DrawnItem* ring = rect(s, "participant:speaking:ann");
  ASSERT_NE(ring, nullptr);
  int amber = 0;
  // Walks one row of pixels through the middle of the ring, which has to cross the ring's line at
  // the sides; a single amber pixel is enough.
  for (int x = int(ring->min.x); x < int(ring->max.x); ++x) amber += near(s.pixels.at(x, int(centre(*ring).y)), 0xffa94d, 40);
  EXPECT_GT(amber, 0);
  // Counted, not just looked for: Bob would raise both numbers if being deafened did not replace
  // his microphone mark.
  int deafened = 0, muted = 0;
  for (const auto& d : s.items) {
    deafened += d.text == "participant:deafened";
    muted += d.text == "participant:muted";
  }
  EXPECT_EQ(deafened, 1);  // Bob, muted and deafened
  EXPECT_EQ(muted, 1);     // ann

  // The member column.
  EXPECT_NE(find(s, "Mods \u2014 1"), nullptr);
  EXPECT_NE(find(s, "ONLINE \u2014 3"), nullptr);
  EXPECT_NE(find(s, "OFFLINE \u2014 2"), nullptr);
  std::vector<std::string> order;
  // The column, the kind and the size together leave just the member names, in the order they were
  // drawn.
  for (const auto& d : s.items)
    if (d.kind == DrawnItem::Kind::Text && d.min.x > 1040 && d.size == 14) order.push_back(d.text);
  // The hoisted group comes first, then the online and the offline one. Zed, an admin, stands
  // before Mal although the alphabet would have it the other way round.
  EXPECT_EQ(order, (std::vector<std::string>{"ann", "Me", "Bob", "bob2", "Zed", "Mal"}));
  const DrawnItem* me = nullptr;
  // The name is also drawn under the voice channel, so the column decides which one counts.
  for (const auto& d : s.items)
    if (d.text == "Me" && d.min.x > 1040) me = &d;
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->colour, 0xf5b041u);
  const DrawnItem* crown = rect(s, "member:crown");
  ASSERT_NE(crown, nullptr);
  // The crown's centre belongs 10 pixels right of the end of the name.
  EXPECT_NEAR(centre(*crown).x, me->max.x + 10, 0.6f);
  const DrawnItem* zed = nullptr;
  for (const auto& d : s.items)
    if (d.text == "Zed" && d.min.x > 1040) zed = &d;
  ASSERT_NE(zed, nullptr);
  EXPECT_EQ(zed->colour, 0x6a402du);  // the admin colour at 45 %
  ASSERT_NE(find_in(s, "Bob", 1040, 1280), nullptr);
  // Bob has no colour but that of "Artists", which is 0xff6aaa. The search is limited to the
  // member column because his name is drawn elsewhere too.
  EXPECT_EQ(find_in(s, "Bob", 1040, 1280)->colour, 0xff6aaau);

  // The message list.
  EXPECT_NE(find(s, "Welcome to #general!"), nullptr);
  EXPECT_NE(find(s, "Today"), nullptr);
  // The expected label comes from the same function the App's code offers, so the check is about
  // the day and not about the wording of the date.
  EXPECT_NE(find(s, chat::day_label(chat::now_ms() - 3 * 86'400'000)), nullptr);
  EXPECT_NE(find(s, "NEW"), nullptr);
  EXPECT_NE(rect(s, "new:tag"), nullptr);
  // The three messages in a row from the blocked author become one line, and their text stays
  // undrawn while nobody has pressed "Show".
  EXPECT_NE(find(s, "3 blocked messages"), nullptr);
  EXPECT_NE(find(s, "Show"), nullptr);
  EXPECT_EQ(find(s, "spam"), nullptr);
  EXPECT_NE(find(s, "It crashed once on start for me"), nullptr);
  // The reply line quotes the answered message and shows its author; a
  // reply to a message not loaded has the connector but no avatar.
  int connectors = 0, avatars = 0;
  for (const auto& d : s.items) {
    connectors += d.text == "reply:connector";
    avatars += d.text == "reply:avatar";
  }
  EXPECT_EQ(connectors, 2);
  EXPECT_EQ(avatars, 1);
  EXPECT_NE(find(s, "Bob  It crashed once on start for me"), nullptr);
  EXPECT_NE(find(s, "Original message was deleted or is older"), nullptr);
  const DrawnItem* fixed = find(s, "Fixed now");
  const DrawnItem* news = find(s, "Great news!");
  // find() gives null for a text that was not drawn, so both are checked before their positions
  // are read.
  ASSERT_TRUE(fixed && news);
  // The first unread message is number 8, so the divider has to stand above number 9, "Fixed now".
  EXPECT_LT(find(s, "NEW")->min.y, fixed->min.y);
  EXPECT_LT(fixed->min.y, news->min.y);
}

TEST(ListsWindow, HomeListAndFriendsRows) {
  // A conversation's mentions are filed under its own id, here 900. Eve has both an incoming
  // request and an empty conversation, so she belongs on the friends page but not in the list
  // beside it.
  const std::string fixture = R"({"own_id": "me", "servers": [
    {"key": "k1", "name": "Campfire", "status": "connected", "features": ["dms"],
     "members": [{"user_id": "me", "name": "Me", "online": true}, {"user_id": "bob", "name": "Bob", "online": true},
                 {"user_id": "eve", "name": "Eve", "online": false}],
     "relations": {"bob": "friend", "eve": "incoming"}, "mentions": [{"channel": 900, "count": 150}],
     "dms": [{"id": 900, "with": "bob", "last_message": 7}, {"id": 901, "with": "eve"}]}]})";
  const Shot s = run("home", fixture, [](App& a) {
    a.nav().home_view = true;
    a.nav().friends_tab = 2;  // Pending
  });
  const DrawnItem* badge = rect(s, "friends:badge");
  ASSERT_NE(badge, nullptr);
  // Six pixels below the centre, clear of what is written in the middle of the badge.
  EXPECT_TRUE(near(pixel(s, plus(centre(*badge), ImVec2(0, 6))), 0xe5484d));
  EXPECT_NE(rect(s, "friends:active"), nullptr);  // no conversation selected
  ASSERT_NE(rect(s, "dm:badge:bob"), nullptr);
  // Here the count stops at 99, unlike a channel's badge, which shows 1234 in full.
  EXPECT_NE(find(s, "99"), nullptr);  // 150 mentions
  EXPECT_NE(rect(s, "dm:online:bob"), nullptr);
  // Eve's conversation has no message yet: only Bob's is listed.
  EXPECT_NE(find_in(s, "Bob", 72, 312), nullptr);
  // Limited to the conversation column, because the friends page shows Eve's name for her request.
  EXPECT_EQ(find_in(s, "Eve", 72, 312), nullptr);
  // Rows show the name alone with conversations on one server.
  EXPECT_EQ(find(s, "Campfire"), nullptr);
  // The friends page: an incoming request has "Ignore" at the right and "Accept" left of it.
  ASSERT_NE(find(s, "Incoming Friend Request"), nullptr);
  ASSERT_NE(find(s, "Online"), nullptr);
  const DrawnItem* accept = find(s, "Accept");
  const DrawnItem* ignore = find(s, "Ignore");
  ASSERT_TRUE(accept && ignore);
  EXPECT_LT(accept->max.x, ignore->min.x);
  // All friends: Bob's row with "Message" and "More".
  const Shot all = run("home-all", fixture, [](App& a) {
    a.nav().home_view = true;
    a.nav().friends_tab = 1;
  });
  ASSERT_NE(find(all, "Online"), nullptr);
  EXPECT_NE(find(all, "Message"), nullptr);
  EXPECT_NE(find(all, "More"), nullptr);
}

TEST(ListsWindow, ProfileCardOfAMember) {
  const Shot s = run("card", server_fixture(), [](App& a) {
    // The target is set directly, without a click; the two points are the corners of the row the
    // card belongs to.
    a.lists().profile_card = ProfileCardTarget{"k1", "ann", ImVec2(80, 300), ImVec2(300, 328)};
  });
  const DrawnItem* frame = rect(s, "card:frame");
  ASSERT_NE(frame, nullptr);
  // The card stands 10 pixels right of the row, 300 + 10 = 310, with its top level with the row's
  // top at 300.
  EXPECT_NEAR(frame->min.x, 310, 0.5f);
  EXPECT_NEAR(frame->min.y, 300, 0.5f);
  EXPECT_TRUE(near(pixel(s, plus(frame->min, ImVec2(8, 40))), 0x1e1916, 2));
  EXPECT_NE(find(s, "SAFETY CODE"), nullptr);
  // The expected code is worked out from the user id, so the card has to show the code of this
  // very person.
  const DrawnItem* code = find(s, crypto::safety_code(std::string_view("ann")));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->font, "monospace");
  EXPECT_NE(find(s, "ROLES"), nullptr);
  EXPECT_NE(rect(s, "card:role:Mods"), nullptr);
  EXPECT_NE(rect(s, "card:role:Artists"), nullptr);
  EXPECT_NE(find(s, "MEMBER SINCE"), nullptr);
  EXPECT_NE(find(s, chat::member_since_date(1700000000000)), nullptr);
  EXPECT_NE(find(s, "Message ann"), nullptr);
  EXPECT_NE(rect(s, "card:online"), nullptr);
  const DrawnItem* name = nullptr;
  for (const auto& d : s.items)
    if (d.text == "ann" && d.size == 19) name = &d;
  ASSERT_NE(name, nullptr);
  // Ann has two coloured roles; "Mods" at position 5 wins over "Artists" at position 3, and its
  // 4891647 is 0x4aa3ff.
  EXPECT_EQ(name->colour, 0x4aa3ffu);  // the first coloured role
}

TEST(ListsWindow, RoleListAndEmojiGrid) {
  // The draft and the action list live outside the lambda, which uses them by reference in frame
  // after frame.
  std::optional<dialogs::RoleDraft> draft = dialogs::RoleDraft{"Artists", 11, 0, false, 0xff, 0x66, 0xaa};
  std::vector<UiAction> actions;
  // Draws the two settings lists in a bare window of their own, with data from the running App, so
  // no settings dialog has to be opened.
  const Shot s = run("settings-lists", server_fixture(), [](App&) {}, [&](App& app) {
    ImGui::SetNextWindowPos(ImVec2(330, 60));
    ImGui::SetNextWindowSize(ImVec2(640, 600));
    ImGui::Begin("lists", nullptr, ImGuiWindowFlags_NoDecoration);
    // `st` has to stay alive as long as `server` is used, since the reference points into the
    // state it holds.
    auto st = app.engine().shared().read();
    const state::ServerState& server = st->servers.front();
    dialogs::role_list(server, draft);
    ImGui::Dummy(ImVec2(0, 20));
    dialogs::custom_emoji_grid(server, app.lists().emoji_drafts, app.picture_source(), actions);
    ImGui::End();
  });
  // The two roles cover both wordings: two holders give "people", one gives "person".
  EXPECT_NE(find(s, "2 people"), nullptr);  // Artists: ann and Bob
  EXPECT_NE(find(s, "1 person"), nullptr);  // Mods: ann
  const DrawnItem* dot = rect(s, "role:dot:Mods");
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->colour, 0x4aa3ffu);
  EXPECT_TRUE(near(pixel(s, centre(*dot)), 0x4aa3ff, 8));
  for (const char* h : {"IMAGE", "NAME", "ADDED BY"}) EXPECT_NE(find(s, h), nullptr) << h;
  const DrawnItem* by_ann = nullptr;
  // The colour tells the "ADDED BY" cell from the other places where "ann" is drawn.
  for (const auto& d : s.items)
    if (d.text == "ann" && d.colour == 0xa8998c) by_ann = &d;
  EXPECT_NE(by_ann, nullptr);
  EXPECT_NE(find(s, "Zed"), nullptr);
  // The list gathers actions over all the frames, so drawing the grid without a click must ask for
  // nothing.
  EXPECT_TRUE(actions.empty());
}

// The fixture program's own screenshot and draw log: the selected channel
// row's fill where the log puts it, the call channel's green loudspeaker,
// the mention badge's count in full.
TEST(ListsWindow, FixtureProgramScreenshotAndDrawLog) {
  test::TempDir dir;
  const fs::path fixture = dir.path() / "lists.json", shot = dir.path() / "shot.png", log = dir.path() / "draw.log";
  test::write_file(fixture, server_fixture());
  // The program runs as a process of its own and is steered by environment variables alone: its
  // home folder, where the screenshot and the draw log go, and the number of frames before the
  // shot.
  const test::RunResult r = test::run(
      test::fixture_program(), {fixture.string()},
      {"TOVRA_HOME=" + (dir.path() / "home").string(), "TOVRA_SCREENSHOT=" + shot.string(),
       "TOVRA_DRAW_LOG=" + log.string(), "TOVRA_SCREENSHOT_FRAMES=6"});
  // The program's error output goes into the failure message, as nothing else tells why it
  // stopped.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string png = test::read_file(shot);
  auto image = images::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(image.ok());
  // The image holds four bytes per pixel, row by row. At a width of 1280 the pixel (10, 2) starts
  // at (2 × 1280 + 10) × 4 = 10280. Red, green and blue are packed into one number and the fourth
  // byte is left out, so the result compares with colours such as 0x3a312b.
  auto at = [&](float x, float y) {
    const std::size_t i = (std::size_t(y) * image->width + std::size_t(x)) * 4;
    return std::uint32_t(image->pixels[i]) << 16 | std::uint32_t(image->pixels[i + 1]) << 8 | image->pixels[i + 2];
  };
  // One JSON object per line: the rectangle of the item with `text`.
  const std::string lines = test::read_file(log);
  auto item = [&](const std::string& text) -> std::optional<std::array<float, 4>> {
    // The closing quote is part of the search, so only a whole text matches, and the first such
    // item in the log is taken.
    const std::size_t p = lines.find("\"text\":\"" + text + "\"");
    if (p == std::string::npos) return std::nullopt;
    std::array<float, 4> v{};
    // Reads the first "rect" after the text, so the log has to write the text before the rectangle
    // in each object. The 8 skips the characters of "rect":[ with its quotes, and fewer than four
    // numbers count as not found.
    if (std::sscanf(lines.c_str() + lines.find("\"rect\":[", p) + 8, "%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3]) != 4)
      return std::nullopt;
    return v;
  };
  const auto active = item("channel:active:general");
  ASSERT_TRUE(active);
  // Indices 0 to 3 are left, top, right and bottom: the same spot as in the server view test, 30
  // pixels in from the right and halfway down.
  EXPECT_EQ(at((*active)[2] - 30, ((*active)[1] + (*active)[3]) / 2), 0x3a312bu);
  const auto speaker = item("channel:glyph:Lounge");
  ASSERT_TRUE(speaker);
  int green = 0;
  for (float y = (*speaker)[1]; y < (*speaker)[3]; ++y)
    for (float x = (*speaker)[0]; x < (*speaker)[2]; ++x) green += near(at(x, y), 0x6cc070, 30);
  EXPECT_GT(green, 8);
  EXPECT_TRUE(item("1234"));
  EXPECT_TRUE(item("ONLINE \u2014 3") || item("ONLINE — 3"));
  EXPECT_TRUE(item("3 blocked messages"));
}

}  // namespace
}  // namespace tovra::app
