#pragma once
// The settings window, the settings arm of the modal dialogs: four pages
// (My Account, Voice & Video, Notifications, About) over a working copy of
// the live settings (DialogState::settings_draft). Every frame in which the copy
// changed pushes the whole copy to be applied: there is no Save or Cancel.
// Keys other views change are refreshed from the live settings each frame,
// so applying the copy never writes back a stale value of them.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct DialogState;
struct Drafts;
struct FrameContext;
}

namespace tovra::app::dialogs {

enum class SettingsPage : std::uint32_t { MyAccount = 0, VoiceVideo = 1, Notifications = 2, About = 3 };
inline constexpr std::array<std::pair<SettingsPage, std::string_view>, 4> kSettingsNav{{
    {SettingsPage::MyAccount, "My Account"},
    {SettingsPage::VoiceVideo, "Voice & Video"},
    {SettingsPage::Notifications, "Notifications"},
    {SettingsPage::About, "About"},
}};

// Draws the window; `page` is the dialog's page. Sets `close` on "Done".
void settings_window(const FrameContext& ctx, DialogState& dialog_state, Drafts& drafts, const state::SharedState& s,
                     std::uint32_t page, std::vector<UiAction>& actions, bool& close);

// What a page draws with: the page, the frame, the drafts, the shared state, the frame's
// commands, the working copy, and the flag "Report a bug" sets.
struct SettingsPageEnv {
  SettingsPage page;
  const FrameContext& ctx;
  Drafts& drafts;
  const state::SharedState& s;
  std::vector<UiAction>& actions;
  Settings& draft;
  bool& report_bug;
};
void settings_pages(SettingsPageEnv& env);

// Copies the keys other views change from the live settings: recent emoji,
// GIF key, spelling language, words and switch, the tray note, emoji tone.
void refresh_live_keys(Settings& draft, const Settings& live);
// "Tovra {version} · {os} {architecture}" from the build and uname.
std::string version_label();
// The push-to-talk keys offered, by name, in order.
extern const std::array<std::string_view, 21> kPushToTalkKeys;
// The screen-quality choices and their texts.
std::string_view screen_preset_text(ScreenPreset p);
std::string_view camera_quality_text(CameraQuality q);
// A slider's stored value: 24..192 kbps in steps of 8.
std::uint32_t bitrate_step(float shown);

}  // namespace tovra::app::dialogs
