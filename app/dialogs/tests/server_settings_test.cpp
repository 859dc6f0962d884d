// The server-settings dialog: which tabs whom, and the Overview tab headless
// over the fake engine (the name trimmed, the GIF key turned on and off, an
// icon through a scripted chooser and the crop window).
#include <gtest/gtest.h>

#include <memory>

#include <fmt/format.h>

#include "app/ui/dialog_widgets.h"
#include "app/dialogs/emoji_tab.h"
#include "app/images/file_choosers.h"
#include "app/images/testing/test_pictures.h"
#include "app/ui/picture_seams.h"
#include "app/dialogs/role_editor.h"
#include "app/dialogs/server_settings.h"
#include "app/testing/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;
namespace fs = std::filesystem;

// Checks the server settings on two levels: rules called directly on a hand-built ServerState or
// draft, and the dialog driven frame by frame over a JSON snapshot. For the rules, this helper
// builds a server with two roles, and an empty own role leaves the user a non-member. In the
// dialog, a tab is chosen by index (0 Overview, 1 Roles, 2 Emoji, 3 Backups), role edits gather in
// dialog_state().role_draft until saved, and pushed changes show up in the engine's call log. The
// last part measures the dialog as its tabs change.
state::ServerState server_with(std::optional<MemberRole> own, std::vector<std::int64_t> held,
                               std::vector<std::string> features) {
  state::ServerState s("k1", "One", "");
  s.features = std::move(features);
  s.roles = {RoleDef{.id = 1, .name = "Mods", .position = 2, .perms = 0x10},
             RoleDef{.id = 2, .name = "Emoji", .position = 1, .perms = 0x80}};
  if (own) {
    s.me.emplace();
    s.me->user_id = "me";
    s.me->role = *own;
    s.me->roles = std::move(held);
  }
  return s;
}

TEST(ServerSettingsTabs, FollowTheOwnRoleAndRolesAndTheFeatures) {
  const std::vector<std::string> all = {"roles", "custom_emoji"};
  struct Case {
    const char* what;
    std::optional<state::ServerState> server;
    bool can_back_up;
    dialogs::SettingsTabs tabs;
    // The tab that appears when the dialog is asked for Overview, index 0.
    std::uint8_t tab0_shows;
  };
  // The four flags are Overview, Roles, Emoji and Backups. Admins lose Roles and Emoji when the
  // server lacks those features, bit 0x10 opens Roles, and bit 0x80 opens Emoji. Backups follows
  // can_back_up alone, even with no snapshot. The member with only 0x80 is the one case where
  // asking for tab 0 gives another tab, 2.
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
    // A null server stands for a key with no snapshot yet.
    const auto tabs = dialogs::settings_tabs(c.server ? &*c.server : nullptr, c.can_back_up);
    EXPECT_EQ(tabs, c.tabs) << c.what;
    EXPECT_EQ(dialogs::shown_tab(0, tabs), c.tab0_shows) << c.what;
    // Asking for Backups keeps index 3 in every case, including those where its flag is false.
    EXPECT_EQ(dialogs::shown_tab(3, tabs), 3) << c.what;
  }
}

TEST(ServerSettingsTabs, InitialsTakeTheFirstTwoWordsUpperCased) {
  EXPECT_EQ(dialogs::server_initials("game night crew"), "GN");
  EXPECT_EQ(dialogs::server_initials("  solo "), "S");
  // Upper-casing has to work on whole characters, since "é" is more than one byte in UTF-8.
  EXPECT_EQ(dialogs::server_initials("élan vital"), "ÉV");
  EXPECT_EQ(dialogs::server_initials(""), "");
}

// Answers every image chooser with one file.
class OneFileDialogs final : public images::NativeDialogs {
 public:
  explicit OneFileDialogs(fs::path file) : file_(std::move(file)) {}
  Result<std::vector<fs::path>> open_files(const std::string&, bool, bool) override {
    return std::vector<fs::path>{file_};
  }
  // The folder and save choosers succeed with an empty optional, which means nothing was chosen.
  Result<std::optional<fs::path>> pick_folder(const std::string&) override { return std::optional<fs::path>{}; }
  Result<std::optional<fs::path>> save_file(const std::string&, const std::string&) override {
    return std::optional<fs::path>{};
  }

 private:
  fs::path file_;
};

// The extra text is pasted inside the server object, right after its features, so it must be empty
// or begin with a comma, as in , "icon": "f1". The own user u1 is the owner.
std::string fixture(const std::string& extra) {
  return R"({"servers": [{"key": "k1", "name": "Game Night", "status": "connected", "me": "u1",
                          "members": [{"user_id": "u1", "name": "Me", "role": "owner"}],
                          "features": ["server_icon", "bug_reports", "giphy", "roles", "custom_emoji"])" +
         extra + "}]}";
}

class ServerSettingsDialog : public DialogHarness {
 protected:
  // The two take_ functions are free functions that know no app, so something left by an earlier
  // test could still be waiting in them. Their results are dropped here to start each test with
  // none.
  void SetUp() override {
    DialogHarness::SetUp();
    (void)images::take_picked_images();
    (void)images::take_dialog_closed();
  }
  void open_settings(std::string name = "Game Night") { open(modal::ServerSettings{"k1", std::move(name), 0}); }
  // The click gives the box the focus that typing needs. A failed ASSERT leaves only this helper,
  // so the calling test would still go on.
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
  // Without an icon the initials of "Game Night" are drawn in its place.
  EXPECT_NE(text("GN"), nullptr);
  EXPECT_EQ(rect("button:Remove"), nullptr) << "no icon to remove";
  EXPECT_TRUE(shows("Collect Tovra bug reports on this server"));
  EXPECT_TRUE(shows("GIF search is off."));
  EXPECT_NE(rect("button:Turn on"), nullptr);
  EXPECT_EQ(rect("button:Turn off"), nullptr);
  ASSERT_TRUE(click("Done"));
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST_F(ServerSettingsDialog, SaveSendsTheTrimmedNameAndKeepsTheBoxAsTyped) {
  start(fixture(""));
  open_settings("  New name \t");
  ASSERT_TRUE(click("Save"));
  // Spaces and the tab are trimmed from the name, and the description, which is not being edited,
  // goes out as null.
  EXPECT_EQ(calls().back(), R"(send k1 {"op":"update_server","name":"New name","description":null})");
  ASSERT_NE(dialog<modal::ServerSettings>(), nullptr);
  EXPECT_EQ(dialog<modal::ServerSettings>()->name, "  New name \t");

  open_settings("   ");
  ASSERT_TRUE(click("Save"));
  // The log runs on across both openings, so the count of 1 is the first Save.
  EXPECT_EQ(count_calls("send k1"), 1u) << "a blank name does nothing";
}

TEST_F(ServerSettingsDialog, TurnOnPushesTheTrimmedKeyAndEmptiesTheBoxTurnOffPushesNothing) {
  start(fixture(""));
  open_settings();
  type_key("   ");
  ASSERT_TRUE(click("Turn on"));
  EXPECT_EQ(count_calls("set_giphy_key"), 0u) << "white space only keeps Turn on disabled";
  type_key(" abc123 ");
  ASSERT_TRUE(click("Turn on"));
  // The log holds the key's length, not its text: " abc123 " trimmed is 6 characters.
  EXPECT_EQ(calls().back(), "set_giphy_key k1 6");
  // A second click with nothing typed in between shows the box was emptied: had the key stayed
  // there, it would have been pushed again.
  ASSERT_TRUE(click("Turn on"));
  EXPECT_EQ(count_calls("set_giphy_key"), 1u) << "the box was emptied";

  // With a key set: Change and Turn off.
  start(fixture(R"(, "giphy_key": "old")"));
  open_settings();
  EXPECT_TRUE(shows("On for everyone in this server"));
  EXPECT_EQ(rect("button:Turn on"), nullptr);
  ASSERT_TRUE(click("Turn off"));
  // Turning off uses the same call with an empty key, hence the length 0.
  EXPECT_EQ(calls().back(), "set_giphy_key k1 0");
}

TEST_F(ServerSettingsDialog, UploadAnIconGoesThroughTheChooserAndTheCropWindow) {
  const fs::path png = dir_.path() / "icon.png";
  const auto bytes = images::test::png_file(images::test::solid(64, 64, {10, 200, 10, 255}));
  write_file(png, std::string(bytes.begin(), bytes.end()));
  PictureSeams seams = default_picture_seams(std::make_shared<OneFileDialogs>(png));
  std::optional<float> kept;
  // Wraps the default crop to record the share it is asked to keep. The capture named crop copies
  // the default before the assignment replaces it, so the wrapper calls the real crop and not
  // itself.
  seams.crop_avatar = [&kept, crop = seams.crop_avatar](const std::vector<std::uint8_t>& b, float x, float y,
                                                        float keep) {
    kept = keep;
    return crop(b, x, y, keep);
  };
  start(fixture(R"(, "icon": "f1")"), std::move(seams));
  open_settings();
  ASSERT_TRUE(click("Upload an icon"));
  // The picked file becomes a crop job over the next frames, not within the click.
  frames(2);
  ASSERT_TRUE(app_->dialog_state().crop_job);
  // The target is the server's key, which marks this crop as an icon for k1.
  EXPECT_EQ(app_->dialog_state().crop_job->target, std::optional<std::string>("k1"));
  // Zoomed in with the wheel over the picture, Apply keeps 1 / zoom of it.
  const DrawnItem* area = rect("crop-area");
  ASSERT_NE(area, nullptr);
  Input wheel = pointer(centre(*area));
  wheel.wheel = 3;
  // One frame puts the pointer on the picture before the wheel turns, and one without the wheel
  // follows, so the three notches count in a single frame.
  frame(pointer(centre(*area)));
  frame(wheel);
  frame(pointer(centre(*area)));
  // Read before Apply, while the crop job is known to exist; the kept share is compared with it
  // below.
  const float zoom = app_->dialog_state().crop_job->zoom;
  EXPECT_GT(zoom, 1.2f);
  ASSERT_TRUE(click("Apply"));
  frames(2);
  ASSERT_TRUE(kept);
  // At a zoom of 2, for example, half of the picture would be kept.
  EXPECT_FLOAT_EQ(*kept, 1 / zoom);
  EXPECT_EQ(count_calls("set_server_icon k1 "), 1u);
  EXPECT_NE(calls().back().find("set_server_icon k1 "), std::string::npos);
  // The word none in the log marks a removal, so its absence shows that a picture was sent.
  EXPECT_EQ(calls().back().find("none"), std::string::npos) << calls().back();

  // The server has an icon: Remove pushes the removal.
  ASSERT_TRUE(click("Remove"));
  EXPECT_EQ(calls().back(), "set_server_icon k1 none");
}

TEST_F(ServerSettingsDialog, AnEmojiOnlyMemberLandsOnTheEmojiTab) {
  // Permission 128 is 0x80, and u1 has no owner or admin role here, so only the Emoji tab is open
  // to them.
  start(R"({"servers": [{"key": "k1", "name": "One", "status": "connected", "me": "u1",
                         "roles": [{"id": 7, "name": "Emoji", "position": 1, "perms": 128}],
                         "members": [{"user_id": "u1", "name": "Me", "roles": [7]}],
                         "features": ["custom_emoji", "roles"]}]})");
  open_settings();
  ASSERT_NE(dialog<modal::ServerSettings>(), nullptr);
  // The dialog was opened with tab 0; the move to Emoji is written back into the modal, not just
  // drawn.
  EXPECT_EQ(dialog<modal::ServerSettings>()->tab, 2);
  EXPECT_EQ(rect("selectable:Overview"), nullptr);
  EXPECT_EQ(rect("selectable:Roles"), nullptr);
  EXPECT_NE(rect("selectable:Emoji"), nullptr);
}

TEST_F(ServerSettingsDialog, EmojiTabCountsTheEmojiAndStillOffersUploadAtTheLimit) {
  std::string emojis = R"(, "emojis": [)";
  // The doubled braces are how fmt writes literal ones. The entries run from e0 to e249, with a
  // comma before each but the first.
  for (int i = 0; i < 250; ++i) emojis += fmt::format(R"({}{{"id": "e{}", "name": "e{}", "by": "u1"}})", i ? "," : "", i, i);
  emojis += "]";
  start(fixture(emojis));
  open(modal::ServerSettings{"k1", "Game Night", 2});
  EXPECT_TRUE(shows("Add up to 250 emoji anyone in this server can use"));
  EXPECT_NE(text("250 of 250 used"), nullptr);
  EXPECT_NE(rect("button:Upload emoji"), nullptr);
  EXPECT_EQ(text("No emoji yet."), nullptr);
  // Two emoji take 110, or 55 each. At that rate 250 would need 13750, so 380 shows that a long
  // list is held to a limit.
  EXPECT_EQ(dialogs::emoji_list_height(250), 380.0f);
  EXPECT_EQ(dialogs::emoji_list_height(2), 110.0f);

  start(fixture(""));
  open(modal::ServerSettings{"k1", "Game Night", 2});
  EXPECT_NE(text("0 of 250 used"), nullptr);
  EXPECT_NE(text("No emoji yet."), nullptr);
}

TEST_F(ServerSettingsDialog, UploadEmojiAddsThePickedPicture) {
  const fs::path png = dir_.path() / "party.png";
  const auto bytes = images::test::png_file(images::test::solid(32, 32, {10, 200, 10, 255}));
  write_file(png, std::string(bytes.begin(), bytes.end()));
  start(fixture(""), default_picture_seams(std::make_shared<OneFileDialogs>(png)));
  open(modal::ServerSettings{"k1", "Game Night", 2});
  ASSERT_TRUE(click("Upload emoji"));
  frames(2);
  // The emoji takes its name from the file, party.png without its extension.
  EXPECT_EQ(count_calls("add_emoji k1 party "), 1u);
}

}  // namespace
}  // namespace tovra::test

namespace tovra::test {
namespace {

using namespace app;

TEST(RoleEditorRules, OwnBitsSavingAndManageability) {
  state::ServerState s("k1", "One", "");
  s.roles = {RoleDef{.id = 3, .name = "Top", .position = 3},
             RoleDef{.id = 1, .name = "Mods", .color = 0x112233, .position = 2, .perms = 0x11},
             RoleDef{.id = 2, .name = "Helpers", .position = 1, .perms = 0x04}};
  // With me unset the user holds no bits at all, whatever roles the server has.
  EXPECT_EQ(dialogs::own_role_bits(s), 0u) << "not a member";
  s.me.emplace();
  s.me->user_id = "me";
  s.me->role = MemberRole::Owner;
  // Owners and admins get all eight bits without holding a role.
  EXPECT_EQ(dialogs::own_role_bits(s), 0xffu);
  s.me->role = MemberRole::Admin;
  EXPECT_EQ(dialogs::own_role_bits(s), 0xffu);
  EXPECT_TRUE(s.can_manage_role(s.roles[0])) << "an admin manages every role";
  s.me->role = MemberRole::Member;
  // Role 1 gives the bits 0x11 and puts the member at position 2. A role can be managed only if it
  // sits strictly lower, which leaves Helpers at position 1.
  s.me->roles = {1};
  EXPECT_EQ(dialogs::own_role_bits(s), 0x11u);
  EXPECT_FALSE(s.can_manage_role(s.roles[0])) << "above";
  EXPECT_FALSE(s.can_manage_role(s.roles[1])) << "at the own position";
  EXPECT_TRUE(s.can_manage_role(s.roles[2])) << "one below";

  const RoleDef& mods = s.roles[1];
  // Describes Mods exactly: the colour 0x112233 is split into its red, green and blue bytes. The
  // cases below start from this draft.
  const dialogs::RoleDraft same{.name = "Mods", .id = 1, .perms = 0x11, .red = 0x11, .green = 0x22, .blue = 0x33};
  struct Case {
    const char* what;
    dialogs::RoleDraft draft;
    bool savable;
  };
  // Copies the matching draft and applies one change, so a case differs from the saved role in a
  // single respect.
  auto with = [&](auto change) {
    dialogs::RoleDraft d = same;
    change(d);
    return d;
  };
  // Saving needs a name that is not blank and a real difference. Names are compared trimmed, so "
  // Mods " still equals "Mods" and leaves nothing to save.
  const Case cases[] = {
      {"unchanged", same, false},
      {"blank name", with([](auto& d) { d.name = "   "; }), false},
      {"only spaces around the name", with([](auto& d) { d.name = "  Mods "; }), false},
      {"new name", with([](auto& d) { d.name = "Moderators"; }), true},
      {"colour", with([](auto& d) { d.blue = 0x34; }), true},
      {"bits", with([](auto& d) { d.perms = 0x10; }), true},
      {"hoist", with([](auto& d) { d.hoist = true; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(dialogs::role_savable(c.draft, mods), c.savable) << c.what;
}

// The own user holds only Mods, at position 2 with perms 17, which is 0x11. Helpers below it can
// therefore be edited, while Mods and Top cannot. The colour 1122867 is 0x112233.
const char* kRoles = R"({"servers": [{"key": "k1", "name": "One", "status": "connected", "me": "u1",
    "roles": [{"id": 3, "name": "Top", "position": 3, "perms": 0},
              {"id": 1, "name": "Mods", "color": 1122867, "position": 2, "perms": 17},
              {"id": 2, "name": "Helpers", "color": 255, "position": 1, "perms": 0}],
    "members": [{"user_id": "u1", "name": "Me", "roles": [1]}],
    "features": ["roles"]}]})";

class RoleEditor : public DialogHarness {
 protected:
  void open_roles() { open(modal::ServerSettings{"k1", "One", 1}); }
  // Two frames let the dialog settle before the dot's position is read, since a click at an
  // outdated position could miss it.
  void pick(const std::string& role) {
    frames(2);
    const DrawnItem* dot = rect("role:dot:" + role);
    ASSERT_NE(dot, nullptr) << role;
    click_at(centre(*dot));
  }
  // Clicks the first colour swatch once the frame has settled.
  void click_swatch() {
    frames(2);
    const DrawnItem* swatch = rect("swatch");
    ASSERT_NE(swatch, nullptr);
    click_at(centre(*swatch));
  }
};

TEST_F(RoleEditor, PickingAnotherRoleDropsTheEditsAndTheButtonsPushTheirs) {
  start(kRoles);
  open_roles();
  EXPECT_NE(text("Pick a role to edit it."), nullptr);
  ASSERT_TRUE(click("Create role"));
  // Colours are decimal in the JSON: 10070709 is 0x99aab5. A new role starts with no permissions.
  EXPECT_EQ(calls().back(), R"(send k1 {"op":"create_role","name":"new role","color":10070709,"perms":0,"hoist":false})");

  pick("Helpers");
  ASSERT_TRUE(app_->dialog_state().role_draft);
  EXPECT_EQ(app_->dialog_state().role_draft->id, 2);
  // A swatch changes the draft's colour; picking another role drops it.
  click_swatch();
  EXPECT_EQ(dialogs::draft_colour(*app_->dialog_state().role_draft), 0x1abc9cu);
  // The user's own bits, 0x11, decide which permissions can be switched; one they lack is drawn
  // under the permission-disabled name.
  EXPECT_NE(rect("permission:Manage channels"), nullptr);
  EXPECT_NE(rect("permission-disabled:Ban members"), nullptr) << "0x10 without 0x04";
  pick("Mods");
  pick("Helpers");
  // Choosing a role builds the draft from the server's copy, so the swatch colour is gone and
  // Helpers is back at 255.
  EXPECT_EQ(dialogs::draft_colour(*app_->dialog_state().role_draft), 255u);

  ASSERT_TRUE(click("Move up"));
  // A move carries only the shift and leaves the other fields null, so edits waiting in the draft
  // are not sent with it.
  EXPECT_EQ(calls().back(),
            R"(send k1 {"op":"update_role","role_id":2,"name":null,"color":null,"perms":null,"hoist":null,"shift":1})");
  ASSERT_TRUE(click("Move down"));
  EXPECT_EQ(calls().back(),
            R"(send k1 {"op":"update_role","role_id":2,"name":null,"color":null,"perms":null,"hoist":null,"shift":-1})");
  ASSERT_TRUE(click("Delete"));
  EXPECT_EQ(calls().back(), R"(send k1 {"op":"delete_role","role_id":2})");
  // The fake engine logged the delete, but Helpers is still in its snapshot, so the same draft can
  // go on to be edited and saved.
  click_swatch();
  ASSERT_TRUE(click("Save changes"));
  // Save sends every field of the draft with a shift of 0. The swatch colour 0x1abc9c is 1752220
  // in decimal.
  EXPECT_EQ(calls().back(),
            R"(send k1 {"op":"update_role","role_id":2,"name":"Helpers","color":1752220,"perms":0,"hoist":false,"shift":0})");
}

TEST_F(RoleEditor, ARoleAtTheOwnPositionShowsItsFormInert) {
  start(kRoles);
  open_roles();
  pick("Mods");
  EXPECT_TRUE(shows("This role is at or above your own highest role"));
  // Only calls after this point count, so whatever opening the dialog logged does not matter.
  const std::size_t before = engine_->calls().size();
  for (const char* b : {"Delete", "Move up", "Move down"}) {
    // A button may be missing or drawn without effect; both are accepted, as long as nothing is
    // sent.
    const DrawnItem* r = rect(std::string("button:") + b);
    if (r) click_at(centre(*r));
  }
  click_swatch();
  // The swatch is still drawn, but clicking it leaves the draft at the colour of Mods.
  EXPECT_EQ(dialogs::draft_colour(*app_->dialog_state().role_draft), 0x112233u);
  auto c = engine_->calls();
  // rfind with position 0 tests whether the entry starts with "send"; other kinds of calls are
  // allowed.
  EXPECT_EQ(std::count_if(c.begin() + static_cast<std::ptrdiff_t>(before), c.end(),
                          [](const std::string& l) { return l.rfind("send", 0) == 0; }),
            0);
}

TEST_F(RoleEditor, ADraftWhoseRoleIsGoneIsDropped) {
  start(kRoles);
  // Role 99 is not in kRoles. The draft is planted before the dialog opens, as if left over from a
  // role since deleted.
  app_->dialog_state().role_draft = dialogs::RoleDraft{.name = "Gone", .id = 99};
  open_roles();
  EXPECT_FALSE(app_->dialog_state().role_draft);
  EXPECT_NE(text("Pick a role to edit it."), nullptr);
}

}  // namespace
}  // namespace tovra::test

namespace tovra::test {
namespace {

using namespace app;

class ServerSettingsWidths : public DialogHarness {
 protected:
  // Draws three frames so the layout settles, then measures the first modal rectangle that is not
  // the backdrop; 0 means no dialog was drawn.
  float dialog_width() {
    frames(3);
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Rect && d.text.rfind("modal:", 0) == 0 && d.text != "modal:backdrop")
        return d.max.x - d.min.x;
    return 0;
  }
  // Draws nothing itself: it reads the frame that dialog_width() drew last, so call it after that
  // one.
  float dialog_left() {
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Rect && d.text.rfind("modal:", 0) == 0 && d.text != "modal:backdrop") return d.min.x;
    return 0;
  }
};

TEST_F(ServerSettingsWidths, EachTabHasItsWidthWhicheverCameBefore) {
  start(R"({"servers": [{"key": "k1", "name": "Game Night", "status": "connected", "me": "u1",
                         "members": [{"user_id": "u1", "name": "Me", "role": "owner"}],
                         "roles": [{"id": 1, "name": "Mods", "position": 1, "perms": 0}],
                         "features": ["server_icon", "giphy", "roles", "custom_emoji", "backup"]}]})");
  float width[4] = {};
  for (std::uint8_t tab = 0; tab < 4; ++tab) {
    open(modal::ServerSettings{"k1", "Game Night", tab});
    width[tab] = dialog_width();
    // An open dialog keeps its size when the tab changes, so it is closed between measurements to
    // let each tab open at its own width.
    app_->dialog_state().close_dialog();
    frame();
  }
  // The differences follow from the content widths listed further down: 680 - 440 is 240 for
  // Roles, and 560 - 440 is 120 for Emoji.
  EXPECT_NEAR(width[1] - width[0], 240, 2);
  EXPECT_NEAR(width[2] - width[0], 120, 2);
  EXPECT_NEAR(width[3], width[0], 2);
  // Changing tabs in an open dialog lays each tab out at its own width, while
  // the dialog keeps its place and size: the tab row stays under the pointer.
  open(modal::ServerSettings{"k1", "Game Night", 1});
  const float held = dialog_width(), left = dialog_left();
  EXPECT_NEAR(held, width[1], 2);
  // Starts from Roles, the widest tab, and comes back to it. Overview is reached once from Roles
  // and once from Backups, so its width cannot depend on the tab before.
  for (const char* tab : {"Overview", "Emoji", "Backups", "Overview", "Roles"}) {
    const DrawnItem* b = rect(std::string("selectable:") + tab);
    ASSERT_NE(b, nullptr) << tab;
    click_at(centre(*b));
    // The index is read from the dialog itself, which also proves the click changed the tab: a
    // missed click would compare with the wrong width.
    const std::uint8_t shown = dialog<modal::ServerSettings>()->tab;
    EXPECT_NEAR(dialog_width(), held, 0.5f) << tab;
    EXPECT_NEAR(dialog_left(), left, 0.5f) << tab;
    const float content[] = {440, 680, 560, 440};
    // The content is laid out at the tab's own width, such as 440 for Overview, while the window
    // around it stays as wide as Roles made it.
    EXPECT_FLOAT_EQ(dialogs::current_width(), content[shown]) << tab;
  }
}

}  // namespace
}  // namespace tovra::test
