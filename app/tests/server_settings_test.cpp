// The server-settings dialog: which tabs whom, and the Overview tab headless
// over the fake engine (the name trimmed, the GIF key turned on and off, an
// icon through a scripted chooser and the crop window).
#include <gtest/gtest.h>

#include <memory>

#include "app/images/file_choosers.h"
#include "app/images/tests/test_pictures.h"
#include "app/picture_seams.h"
#include "app/server_settings.h"
#include "app/tests/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;
namespace fs = std::filesystem;

// Builds server "k1" as its own member sees it; `held` lists role ids and counts only when `own`
// is set.
state::ServerState server_with(std::optional<MemberRole> own, std::vector<std::int64_t> held,
                               std::vector<std::string> features) {
  state::ServerState s("k1", "One", "");
  s.features = std::move(features);
  // Each role carries one permission bit, so a case picks a permission by naming an id: {1} gives
  // 0x10 and {2} gives 0x80.
  s.roles = {RoleDef{.id = 1, .name = "Mods", .position = 2, .perms = 0x10},
             RoleDef{.id = 2, .name = "Emoji", .position = 1, .perms = 0x80}};
  // Without a role `me` stays unset, which is how the "not a member" case differs from a plain
  // member.
  if (own) s.me = Member{.user_id = "me", .role = *own, .roles = std::move(held)};
  return s;
}

TEST(ServerSettingsTabs, FollowTheOwnRoleAndRolesAndTheFeatures) {
  const std::vector<std::string> all = {"roles", "custom_emoji"};
  struct Case {
    const char* what;
    std::optional<state::ServerState> server;
    bool can_back_up;
    dialogs::SettingsTabs tabs;
    // The tab expected on screen when tab 0 is asked for.
    std::uint8_t tab0_shows;
  };
  // The flags stand in tab order: Overview, Roles, Emoji, then the tab that follows can_back_up
  // alone, even with no snapshot. Roles and Emoji also need their feature, so an admin without
  // features keeps just the first.
  const Case cases[] = {
      {"owner", server_with(MemberRole::Owner, {}, all), true, {true, true, true, true}, 0},
      {"admin without roles", server_with(MemberRole::Admin, {}, all), false, {true, true, true, false}, 0},
      {"admin, no features", server_with(MemberRole::Admin, {}, {}), false, {true, false, false, false}, 0},
      {"0x80 only", server_with(MemberRole::Member, {2}, all), false, {false, false, true, false}, 2},
      {"0x10 only", server_with(MemberRole::Member, {1}, all), false, {false, true, false, false}, 0},
      {"member without roles", server_with(MemberRole::Member, {}, all), false, {}, 0},
      {"not a member", server_with(std::nullopt, {}, all), false, {}, 0},
      {"no snapshot, backups allowed", std::nullopt, true, {false, false, false, true}, 0},
      {"no snapshot", std::nullopt, false, {}, 0},
  };
  for (const Case& c : cases) {
    // A missing snapshot is passed as a null pointer.
    const auto tabs = dialogs::settings_tabs(c.server ? &*c.server : nullptr, c.can_back_up);
    EXPECT_EQ(tabs, c.tabs) << c.what;
    // Only the 0x80 case moves away from tab 0. The 0x10 case stays at 0 although its first flag
    // is off.
    EXPECT_EQ(dialogs::shown_tab(0, tabs), c.tab0_shows) << c.what;
    // Tab 3 is kept when asked for, even in the cases where its flag is false.
    EXPECT_EQ(dialogs::shown_tab(3, tabs), 3) << c.what;
  }
}

TEST(ServerSettingsTabs, InitialsTakeTheFirstTwoWordsUpperCased) {
  EXPECT_EQ(dialogs::server_initials("game night crew"), "GN");
  EXPECT_EQ(dialogs::server_initials("  solo "), "S");
  // The first letter takes two bytes in UTF-8, so initials must be cut by character, and
  // upper-casing must reach beyond ASCII.
  EXPECT_EQ(dialogs::server_initials("élan vital"), "ÉV");
  EXPECT_EQ(dialogs::server_initials(""), "");
}

// Answers every image chooser with one file.
class OneFileDialogs final : public images::NativeDialogs {
 public:
  explicit OneFileDialogs(fs::path file) : file_(std::move(file)) {}
  // The title and both flags are ignored, so the answer is the same whatever the dialog asks for.
  Result<std::vector<fs::path>> open_files(const std::string&, bool, bool) override {
    return std::vector<fs::path>{file_};
  }
  // An empty optional inside a successful Result: no path was chosen, and that is not an error.
  Result<std::optional<fs::path>> pick_folder(const std::string&) override { return std::optional<fs::path>{}; }
  Result<std::optional<fs::path>> save_file(const std::string&, const std::string&) override {
    return std::optional<fs::path>{};
  }

 private:
  fs::path file_;
};

// `extra` lands inside the server object right after the features array, so it must be empty or
// start with a comma, as in `, "icon": "f1"`.
std::string fixture(const std::string& extra) {
  return R"({"servers": [{"key": "k1", "name": "Game Night", "status": "connected", "me": "u1",
                          "members": [{"user_id": "u1", "name": "Me", "role": "owner"}],
                          "features": ["server_icon", "bug_reports", "giphy", "roles", "custom_emoji"])" +
         extra + "}]}";
}

class ServerSettingsDialog : public DialogHarness {
 protected:
  // The two takes below throw away any chooser result left from an earlier test, which the first
  // frames here could otherwise pick up.
  void SetUp() override {
    DialogHarness::SetUp();
    (void)images::take_picked_images();
    (void)images::take_dialog_closed();
  }
  // `name` is the starting text of the name box, not the server's name, so a test can open the
  // dialog with an edit already made.
  void open_settings(std::string name = "Game Night") { open(modal::ServerSettings{"k1", std::move(name), 0}); }
  // Needs the dialog open and drawn, since the box is found by its drawn rectangle; the click
  // gives it the focus that typing needs. A failed ASSERT leaves only this helper, and the test
  // goes on.
  void type_key(const std::string& key) {
    const DrawnItem* box = rect("field:giphy-key");
    ASSERT_NE(box, nullptr);
    click_at(centre(*box));
    type(key);
  }
};

TEST_F(ServerSettingsDialog, OwnerSeesEveryTabAndTheOverviewSections) {
  start(fixture(""));
  open_settings();
  for (const char* tab : {"Overview", "Roles", "Emoji"}) EXPECT_NE(rect(std::string("selectable:") + tab), nullptr) << tab;
  EXPECT_NE(text("Server settings"), nullptr);
  EXPECT_NE(rect("server-icon-initials"), nullptr);
  // The initials come from the fixture's "Game Night".
  EXPECT_NE(text("GN"), nullptr);
  EXPECT_EQ(rect("button:Remove"), nullptr) << "no icon to remove";
  EXPECT_TRUE(shows("Collect Tovra bug reports on this server"));
  EXPECT_TRUE(shows("GIF search is off."));
  EXPECT_NE(rect("button:Turn on"), nullptr);
  EXPECT_EQ(rect("button:Turn off"), nullptr);
  ASSERT_TRUE(click("Done"));
  EXPECT_FALSE(app_->dialog());
}

TEST_F(ServerSettingsDialog, SaveSendsTheTrimmedNameAndKeepsTheBoxAsTyped) {
  start(fixture(""));
  open_settings("  New name \t");
  ASSERT_TRUE(click("Save"));
  // Only the message is trimmed; the dialog stays open and its text is left alone.
  EXPECT_EQ(calls().back(), R"(send k1 {"op":"update_server","name":"New name","description":null})");
  ASSERT_NE(dialog<modal::ServerSettings>(), nullptr);
  EXPECT_EQ(dialog<modal::ServerSettings>()->name, "  New name \t");

  open_settings("   ");
  ASSERT_TRUE(click("Save"));
  // The count is still the 1 from the first save, so the second click sent nothing.
  EXPECT_EQ(count_calls("send k1"), 1u) << "a blank name does nothing";
}

TEST_F(ServerSettingsDialog, TurnOnPushesTheTrimmedKeyAndEmptiesTheBoxTurnOffPushesNothing) {
  start(fixture(""));
  open_settings();
  type_key("   ");
  ASSERT_TRUE(click("Turn on"));
  EXPECT_EQ(count_calls("set_giphy_key"), 0u) << "white space only keeps Turn on disabled";
  // The box may still hold the blanks typed before; trimming removes them along with these.
  type_key(" abc123 ");
  ASSERT_TRUE(click("Turn on"));
  // The fake engine logs the key's length, not its text: "abc123" without its blanks is 6.
  EXPECT_EQ(calls().back(), "set_giphy_key k1 6");
  ASSERT_TRUE(click("Turn on"));
  EXPECT_EQ(count_calls("set_giphy_key"), 1u) << "the box was emptied";

  // With a key set: Change and Turn off.
  start(fixture(R"(, "giphy_key": "old")"));
  open_settings();
  EXPECT_TRUE(shows("On for everyone in this server"));
  EXPECT_EQ(rect("button:Turn on"), nullptr);
  ASSERT_TRUE(click("Turn off"));
  // Turning off pushes an empty key, hence length 0.
  EXPECT_EQ(calls().back(), "set_giphy_key k1 0");
}

TEST_F(ServerSettingsDialog, UploadAnIconGoesThroughTheChooserAndTheCropWindow) {
  const fs::path png = dir_.path() / "icon.png";
  const auto bytes = images::test::png_file(images::test::solid(64, 64, {10, 200, 10, 255}));
  write_file(png, std::string(bytes.begin(), bytes.end()));
  // The server starts with an icon so that Remove is there at the end of the test.
  start(fixture(R"(, "icon": "f1")"), default_picture_seams(std::make_shared<OneFileDialogs>(png)));
  open_settings();
  ASSERT_TRUE(click("Upload an icon"));
  // The chooser's answer reaches the App over later frames, so the crop job is looked for only
  // after these.
  frames(2);
  ASSERT_TRUE(app_->crop_job());
  // The target is the server's key, which ties the cropped picture to "k1".
  EXPECT_EQ(app_->crop_job()->target, std::optional<std::string>("k1"));
  ASSERT_TRUE(click("Apply"));
  frames(2);
  EXPECT_EQ(count_calls("set_server_icon k1 "), 1u);
  EXPECT_NE(calls().back().find("set_server_icon k1 "), std::string::npos);
  // "none" in the log marks a removal, so its absence shows that a picture was pushed.
  EXPECT_EQ(calls().back().find("none"), std::string::npos) << calls().back();

  // The server has an icon: Remove pushes the removal.
  ASSERT_TRUE(click("Remove"));
  EXPECT_EQ(calls().back(), "set_server_icon k1 none");
}

TEST_F(ServerSettingsDialog, AnEmojiOnlyMemberLandsOnTheEmojiTab) {
  // 128 is 0x80, the same permission as in the "0x80 only" case above, and the member has no owner
  // or admin role.
  start(R"({"servers": [{"key": "k1", "name": "One", "status": "connected", "me": "u1",
                         "roles": [{"id": 7, "name": "Emoji", "position": 1, "perms": 128}],
                         "members": [{"user_id": "u1", "name": "Me", "roles": [7]}],
                         "features": ["custom_emoji", "roles"]}]})");
  open_settings();
  ASSERT_NE(dialog<modal::ServerSettings>(), nullptr);
  // open_settings() asked for tab 0; the dialog's own state has moved to 2, not just what is
  // drawn.
  EXPECT_EQ(dialog<modal::ServerSettings>()->tab, 2);
  EXPECT_EQ(rect("selectable:Overview"), nullptr);
  EXPECT_EQ(rect("selectable:Roles"), nullptr);
  EXPECT_NE(rect("selectable:Emoji"), nullptr);
}

}  // namespace
}  // namespace tovra::test
