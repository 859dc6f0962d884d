// The settings window headless over the fake engine: a slider dragged over
// three frames applies three times and idle frames none; keys other views
// change survive a later change here; push to talk hides the detection
// widgets; "Report a bug" during a microphone test stops it and opens the
// report; the version line; the refreshed keys as a table.
#include "app/dialogs/settings_window.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/testing/dialog_harness.h"

namespace tovra::test {
namespace {

using namespace app;
using dialogs::SettingsPage;

class SettingsWindow : public DialogHarness {
 protected:
  void open_page(SettingsPage page) {
    app_->dialog_state().settings_draft = engine_->shared().read()->settings;
    open(modal::Settings{static_cast<std::uint32_t>(page)});
  }
  // Takes the slider `role` at its middle (where 100 % sits, so the press
  // changes nothing) and drags it right by 20 points a frame for n frames.
  void drag(const std::string& role, int n) {
    frames(2);
    const DrawnItem* s = rect("slider:" + role);
    ASSERT_NE(s, nullptr) << role;
    ImVec2 at = centre(*s);
    frame(pointer(at));
    frame(pointer(at, true));
    for (int i = 0; i < n; ++i) {
      at.x += 20;
      frame(pointer(at, true));
    }
    frame(pointer(at));
  }
};

TEST_F(SettingsWindow, DraggingASliderAppliesEveryFrameItMovesAndIdleFramesNothing) {
  start();
  open_page(SettingsPage::VoiceVideo);
  frames(3);
  EXPECT_EQ(count_calls("apply_settings"), 0u);
  const float before = engine_->shared().read()->settings.output_volume;
  drag("out-vol", 3);
  const std::size_t applied = count_calls("apply_settings");
  EXPECT_EQ(applied, 3u);
  EXPECT_GT(engine_->shared().read()->settings.output_volume, before);
  frames(5);
  EXPECT_EQ(count_calls("apply_settings"), applied);
}

TEST_F(SettingsWindow, SpellCheckingSwitchedOffElsewhereSurvivesASliderChange) {
  start();
  open_page(SettingsPage::VoiceVideo);
  // The composer's menu turns spell checking off while the window is open.
  engine_->shared().write()->settings.spellcheck = false;
  engine_->shared().write()->settings.spell_words = {"tovra"};
  drag("in-vol", 1);
  ASSERT_GE(count_calls("apply_settings"), 1u);
  auto s = engine_->shared().read();
  EXPECT_FALSE(s->settings.spellcheck);
  EXPECT_EQ(s->settings.spell_words, std::vector<std::string>{"tovra"});
  EXPECT_NE(s->settings.input_gain, 1.0f);
}

TEST_F(SettingsWindow, PushToTalkHidesTheDetectionWidgets) {
  start();
  open_page(SettingsPage::VoiceVideo);
  EXPECT_NE(text("Automatically detect when I'm talking"), nullptr);
  EXPECT_EQ(rect("slider:vad-threshold"), nullptr);
  {
    auto w = engine_->shared().write();
    w->settings.vad_auto = false;
  }
  app_->dialog_state().settings_draft->vad_auto = false;
  frames(2);
  EXPECT_NE(rect("slider:vad-threshold"), nullptr);
  EXPECT_NE(text("Sensitivity"), nullptr);
  app_->dialog_state().settings_draft->input_mode = InputMode::PushToTalk;
  frames(2);
  EXPECT_EQ(text("Automatically detect when I'm talking"), nullptr);
  EXPECT_EQ(rect("slider:vad-threshold"), nullptr);
  EXPECT_NE(text("Key"), nullptr);
  EXPECT_NE(rect("slider:ptt-release"), nullptr);
}

TEST_F(SettingsWindow, ReportABugDuringAMicTestStopsItAndOpensTheReport) {
  setenv("TOVRA_BUG_SERVER", "127.0.0.1:9/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1);
  start();
  engine_->shared().write()->mic_test_on = true;
  open_page(SettingsPage::About);
  ASSERT_TRUE(click("Report a bug"));
  unsetenv("TOVRA_BUG_SERVER");
  EXPECT_EQ(count_calls("stop_mic_test"), 1u);
  ASSERT_NE(dialog<modal::ReportBug>(), nullptr);
  EXPECT_EQ(*dialog<modal::ReportBug>(), (modal::ReportBug{"", "", true}));
}

TEST_F(SettingsWindow, NoReportButtonWithoutADestination) {
  unsetenv("TOVRA_BUG_SERVER");
  start();
  open_page(SettingsPage::About);
  EXPECT_EQ(rect("button:Report a bug"), nullptr);
  EXPECT_TRUE(shows("Tovra 0.6.4"));
}

TEST_F(SettingsWindow, MyAccountShowsTheKeyPathAndHidesRemoveWithoutAPicture) {
  start(R"({"servers": [{"key": "k1", "name": "Old", "status": "connected"}]})");
  open_page(SettingsPage::MyAccount);
  EXPECT_NE(text((dir_.path() / "identity.key").string()), nullptr);
  EXPECT_EQ(rect("button:Remove"), nullptr);
  EXPECT_TRUE(shows("older Tovra Server"));
  engine_->set_own_avatar(std::vector<std::uint8_t>{1, 2, 3});
  frames(2);
  ASSERT_TRUE(click("Remove"));
  EXPECT_EQ(calls().back(), "set_avatar none");
}

TEST_F(SettingsWindow, MyAccountsFileTypeHintStartsBelowThePicture) {
  start();
  open_page(SettingsPage::MyAccount);
  for (bool with_picture : {false, true}) {
    if (with_picture) engine_->set_own_avatar(std::vector<std::uint8_t>{1, 2, 3});
    frames(2);
    const DrawnItem* picture = rect("avatar:own");
    ASSERT_NE(picture, nullptr);
    const auto& items = DrawRecord::last_frame();
    const auto hint = std::find_if(items.begin(), items.end(), [](const DrawnItem& d) {
      return d.kind == DrawnItem::Kind::Text && d.text.rfind("PNG, JPEG, GIF or WebP", 0) == 0;
    });
    ASSERT_NE(hint, items.end());
    EXPECT_GE(hint->min.y, picture->max.y) << "with a picture: " << with_picture;
  }
}

TEST_F(SettingsWindow, DoneClosesAndThePageIsKept) {
  start();
  open_page(SettingsPage::Notifications);
  const DrawnItem* about = rect("selectable:About");
  ASSERT_NE(about, nullptr);
  click_at(centre(*about));
  ASSERT_NE(dialog<modal::Settings>(), nullptr);
  EXPECT_EQ(dialog<modal::Settings>()->page, 3u);
  ASSERT_TRUE(click("Done"));
  EXPECT_FALSE(app_->dialog_state().dialog);
}

TEST(SettingsRules, RefreshedKeysComeFromTheLiveSettings) {
  Settings draft, live;
  draft.output_volume = 1.5f;
  live.recent_emoji = {"😀"};
  live.giphy_key = "key";
  live.spell_language = "fr";
  live.spell_words = {"mot"};
  live.spellcheck = false;
  live.tray_note_seen = true;
  live.emoji_tone = 3;
  live.output_volume = 0.2f;  // not refreshed
  dialogs::refresh_live_keys(draft, live);
  Settings want = live;
  want.output_volume = 1.5f;
  EXPECT_EQ(draft, want);
}

TEST(SettingsRules, VersionLineAndBitrateSteps) {
  const std::string v = dialogs::version_label();
  EXPECT_EQ(v.rfind("Tovra 0.6.4 · linux ", 0), 0u) << v;
  const struct {
    float shown;
    std::uint32_t stored;
  } cases[] = {{24, 24}, {27.9f, 24}, {28.1f, 32}, {191, 192}, {500, 192}, {0, 24}};
  for (const auto& c : cases) EXPECT_EQ(dialogs::bitrate_step(c.shown), c.stored) << c.shown;
}

}  // namespace
}  // namespace tovra::test

namespace tovra::test {
namespace {

// The name set elsewhere (the welcome screen sends it while the field here
// was filled long before) is what My Account shows, and Save keeps it.
TEST_F(SettingsWindow, MyAccountShowsTheNameSetElsewhere) {
  start(R"({"display_name": "Friend"})");
  frames(2);
  engine_->shared().write()->display_name = "Sam";
  frames(2);
  open_page(SettingsPage::MyAccount);
  frames(2);
  ASSERT_TRUE(click("Save"));
  EXPECT_EQ(count_calls("update_profile Sam"), 1u) << ::testing::PrintToString(calls());
  EXPECT_EQ(count_calls("update_profile Friend"), 0u);
}

}  // namespace
}  // namespace tovra::test
