/*
 * Draws the user's settings window and holds the texts and rounding its choices use. Each frame
 * the window takes the working copy kept from the last one, or the live settings when there is
 * none, and lets one page edit it through SettingsPageEnv. If the copy then differs from how it
 * stood before the page was drawn, it goes out whole in one ApplySettings action. Things that are
 * not settings, such as the mic test or the avatar, have actions of their own, while Done and the
 * bug report travel back as flags.
 */
#include "app/dialogs/settings_window.h"

#include <imgui.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/ui/dialog_state.h"
#include "app/ui/drafts.h"
#include "app/ui/frame_context.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/form_controls.h"
#include "app/images/file_choosers.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/page_holders.h"
#include "app/ui/picture_lookups.h"
#include "engine/hotkey/keys.h"
#include "proto/text.h"
#include "proto/version.h"

namespace tovra::app::dialogs {

// These names are what the settings store as the push-to-talk key; the list on screen shows
// hotkey::key_label of each instead.
const std::array<std::string_view, 21> kPushToTalkKeys = {
    "Grave", "CapsLock", "LControl", "RControl", "LAlt", "RAlt", "LShift", "RShift", "Space", "Tab", "V",
    "B",     "T",        "F13",      "F14",      "F15", "F8",   "F9",     "F10",    "Mouse4", "Mouse5"};

// Without a default case, compilers can warn when a preset is added and has no text here. The
// empty text after the switch covers a value outside the enum, such as one cast from an integer.
std::string_view screen_preset_text(ScreenPreset p) {
  switch (p) {
    case ScreenPreset::Saver: return "720p 30fps (data saver)";
    case ScreenPreset::Standard: return "1080p 30fps";
    case ScreenPreset::Smooth: return "1080p 60fps (smooth)";
    case ScreenPreset::Sharp: return "1440p 30fps (sharp text)";
  }
  return "";
}

std::string_view camera_quality_text(CameraQuality q) {
  switch (q) {
    case CameraQuality::Low: return "360p";
    case CameraQuality::Standard: return "720p";
    case CameraQuality::High: return "1080p";
  }
  return "";
}

// Clamps first, then rounds to the nearest step counted from 24. A shown 67 is 5.375 steps up,
// rounds to 5 and gives 64; 70 is 5.75 steps, rounds to 6 and gives 72. The top, 192, is 21 whole
// steps above 24, so rounding cannot pass it.
std::uint32_t bitrate_step(float shown) {
  const float v = std::clamp(shown, 24.0f, 192.0f);
  return 24 + static_cast<std::uint32_t>(std::lround((v - 24) / 8)) * 8;
}

// A plain overwrite: whatever the copy held for these keys is dropped, while the other keys keep
// the edits made in the window.
void refresh_live_keys(Settings& draft, const Settings& live) {
  draft.recent_emoji = live.recent_emoji;
  draft.giphy_key = live.giphy_key;
  draft.spell_language = live.spell_language;
  draft.spell_words = live.spell_words;
  draft.spellcheck = live.spellcheck;
  draft.tray_note_seen = live.tray_note_seen;
  draft.emoji_tone = live.emoji_tone;
}

std::string version_label() {
  std::string os = "unknown", arch = "unknown";
  struct utsname u {};
  // If uname fails, both words stay "unknown" and the label is still built.
  if (uname(&u) == 0) {
    os = u.sysname;
    // "Linux" becomes "linux". The lambda takes an unsigned char because std::tolower is undefined
    // for most negative values, which a plain char may hold.
    std::transform(os.begin(), os.end(), os.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    arch = u.machine;
  }
  return fmt::format("Tovra {} · {} {}", VERSION, os, arch);
}

namespace {

constexpr TextStyle kVersionText{11.5f, Family::Proportional};

float pt(float points) { return points * fonts().scale(); }

// A label before a widget in a row.
void row_label(std::string_view text, std::uint32_t c = kMutedColour) {
  const float frame = ImGui::GetFrameHeight();
  const ImVec2 size = measure_text(kBodyText, text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the text against a framed widget: 16-high text beside a 24-high frame starts 4 down.
  draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (frame - size.y) / 2), kBodyText, c, text);
  // At least as high as a frame, so the widget placed beside it by SameLine shares its line
  // height.
  ImGui::Dummy(ImVec2(size.x, std::max(size.y, frame)));
  ImGui::SameLine(0, pt(8));
}

// A slider over factor x 100 that stores the shown value / 100.
void volume_slider(const char* id, float& factor, float max_percent, float width = 250) {
  // A factor of 1.5 shows as 150%.
  float shown = factor * 100;
  ImGui::SetNextItemWidth(pt(width));
  // Written back only when the slider reports a change. Storing on every frame could alter the
  // float by rounding, and the copy would then look edited and be applied.
  if (slider_control(id, &shown, 0, max_percent, "%.0f%%")) factor = shown / 100;
  // `id + 2` skips the "##" that hides an ImGui label, so "##in-vol" is noted as "slider:in-vol".
  // An id passed here must start with those two characters.
  note_item(std::string("slider:") + (id + 2));
}

// A drop-down of fixed choices showing the current one's text.
template <typename T, typename Text>
void fixed_choice(const char* id, T& value, std::initializer_list<T> choices, Text text, float width) {
  ImGui::SetNextItemWidth(pt(width));
  // Copied because ImGui wants a null-terminated text, which a string_view does not promise.
  const std::string face(text(value));
  if (ComboScope combo(id, face.c_str()); combo) {
    for (T c : choices) {
      const std::string t(text(c));
      // The enum's number is the ID, so two choices with the same text would still be separate
      // items.
      IdScope choice_id(static_cast<int>(c));
      if (ImGui::Selectable(t.c_str(), c == value)) value = c;
    }
  }
}

std::vector<Choice> choices_of(const std::vector<state::DeviceName>& list) {
  std::vector<Choice> out;
  for (const auto& d : list) out.emplace_back(d.id, d.name);
  return out;
}

// This page leaves the working copy alone, so nothing on it leads to ApplySettings. It edits the
// name draft in `drafts` and sends its own actions.
void my_account(SettingsPageEnv& env) {
  const FrameContext& ctx = env.ctx;
  Drafts& drafts = env.drafts;
  const state::SharedState& s = env.s;
  section_label("Profile picture");
  {
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    const float side = pt(80);
    // Stays empty while there is no texture; paint_avatar then has only the own id and name to
    // draw from.
    std::optional<ImTextureID> picture;
    if (auto t = own_avatar_texture(ctx)) picture = t->id;
    paint_avatar(ImGui::GetWindowDrawList(), s.own_id, s.display_name, false,
                 ImVec2(cell.x + side / 2, cell.y + side / 2), pt(40), colour::kSidePanel, picture);
    // The avatar is painted straight onto the draw list and takes no room, so this item reserves
    // its square.
    ImGui::Dummy(ImVec2(side, side));
    note_item("avatar:own");
    ImGui::SameLine(0, pt(12));
    GroupScope group;
    space(14);
    {
      // The row ends (its destructor moves the cursor under it) inside the
      // group, so the picture's height, not the row's, is the line's.
      ButtonRow row;
      row.place(primary_size("Upload a picture", ImVec2(0, 0)));
      if (primary("Upload a picture", ImVec2(0, 0))) {
        // The chosen picture opens the crop window (a later frame takes it).
        images::request_image_pick(images::pick::OwnAvatar{}, false, [] {});
      }
      if (ctx.engine.own_avatar()) {
        row.place(plain_size("Remove"));
        if (plain("Remove")) env.actions.push_back(action::SetAvatar{std::nullopt});
      }
    }
  }
  hint("PNG, JPEG, GIF or WebP. You can zoom in and move it before saving. It shows on every server you're in.");
  // True when at least one connected server does not list "files". Servers that are not connected
  // are passed over, whatever features they last listed.
  const bool older = std::any_of(s.servers.begin(), s.servers.end(), [](const state::ServerState& sv) {
    return sv.status.state == state::ConnState::Connected &&
           std::find(sv.features.begin(), sv.features.end(), "files") == sv.features.end();
  });
  if (older) hint("Some of your servers run an older Tovra Server and won't show it until they're updated.");

  section_label("Display name");
  {
    ButtonRow row;
    row.place(ImVec2(pt(260), ImGui::GetFontSize() + 16));
    text_box("display-name", drafts.display_name, "", pt(260));
    row.place(primary_size("Save", ImVec2(0, 0)));
    // Only the copy sent is trimmed; the draft keeps what was typed.
    if (primary("Save", ImVec2(0, 0)))
      env.actions.push_back(action::SetDisplayName{std::string(text::trim_white_space(drafts.display_name))});
  }

  section_label("Your identity");
  hint("There's no account or password. Your identity is a key stored on this computer; servers recognise you by it.");
  space(4);
  {
    row_label("Safety code");
    label({14, Family::Monospace}, colour::kText, s.safety_code);
    ImGui::SameLine(0, pt(8));
    if (plain_button("Copy", "copy-code").clicked) env.actions.push_back(action::CopyText{s.safety_code});
  }
  hint("Friends can compare this code with you to be sure they're talking to the real you.");
  space(6);
  {
    // Only the path: the window never reads the key file.
    const std::string path = (ctx.engine.data_dir() / "identity.key").string();
    row_label("Key file");
    label({11.5f, Family::Monospace}, kHintColour, path);
    ImGui::SameLine(0, pt(8));
    if (plain_button("Copy path").clicked) env.actions.push_back(action::CopyText{path});
  }
  hint("Back this file up to keep your identity if you reinstall. Don't share it.");
}

// The controls write straight into the working copy, so a change is sent by settings_window in the
// same frame. The mic test and the device scan are actions because they are not part of the
// settings.
void voice_video(SettingsPageEnv& env) {
  Settings& d = env.draft;
  const state::SharedState& s = env.s;
  // Two columns and a gap of 16 points fill the page: at scale 1, a width of 640 gives (640 - 16)
  // / 2 = 312 for each.
  const float half = (current_width() - pt(16)) / 2;
  {
    GroupScope group;
    IdScope id("left");
    // An item with no height but the column's full width sets the least width of the group, so the
    // right column does not move in when the left one's controls are narrower.
    ImGui::Dummy(ImVec2(half, 0));
    section_label("Input device");
    choice_with_default("in-dev", d.input_device, choices_of(s.input_devices));
    section_label("Input volume");
    volume_slider("##in-vol", d.input_gain, 200);
  }
  ImGui::SameLine(0, pt(16));
  {
    GroupScope group;
    IdScope id("right");
    ImGui::Dummy(ImVec2(half, 0));
    section_label("Output device");
    choice_with_default("out-dev", d.output_device, choices_of(s.output_devices));
    section_label("Output volume");
    volume_slider("##out-vol", d.output_volume, 200);
  }

  section_label("Mic test");
  {
    const char* text = s.mic_test_on ? "Stop testing" : "Let's check";
    ButtonRow row;
    row.place(primary_size(text, ImVec2(0, 0)));
    // Sends the opposite of the live state. The button's text follows that state as well, so it
    // changes once the shared state does, not on the click.
    if (primary_button(text).add().clicked) env.actions.push_back(action::MicTest{!s.mic_test_on});
    row.place(ImVec2(std::min(pt(320), current_width() / 2), pt(10)));
    // The first argument is true only while the threshold is set by hand, that is with automatic
    // detection off.
    level_meter(!d.vad_auto, s.mic_level_db, d.vad_threshold_db);
  }
  hint("Plays your processed microphone back to you so you can hear what others hear.");

  section_label("Input mode");
  // The radio buttons work on an int, so the enum is cast out and back. The 0 and 1 below must
  // stay equal to the InputMode values for voice activity and push to talk.
  int mode = static_cast<int>(d.input_mode);
  radio_control("Voice activity", &mode, 0);
  ImGui::SameLine(0, pt(16));
  radio_control("Push to talk", &mode, 1);
  d.input_mode = static_cast<InputMode>(mode);
  // Tests the value just written back, so the controls for the picked mode appear in the same
  // frame as the click.
  if (d.input_mode == InputMode::PushToTalk) {
    row_label("Key");
    ImGui::SetNextItemWidth(pt(220));
    const std::string face = hotkey::key_label(d.ptt_key);
    if (ComboScope combo("##ptt-key", face.c_str()); combo) {
      for (std::string_view key : kPushToTalkKeys) {
        const std::string text = hotkey::key_label(key);
        if (ImGui::Selectable(text.c_str(), d.ptt_key == key)) d.ptt_key = std::string(key);
      }
    }
    ImGui::SameLine(0, pt(16));
    row_label("Release delay");
    float delay = static_cast<float>(d.ptt_release_ms);
    ImGui::SetNextItemWidth(pt(180));
    // Clamped before the cast because converting a negative float to an unsigned integer is
    // undefined. The cast then drops the fraction: 249.7 is stored as 249.
    if (slider_control("##ptt-release", &delay, 0, 1000, "%.0f ms"))
      d.ptt_release_ms = static_cast<std::uint32_t>(std::clamp(delay, 0.0f, 1000.0f));
    note_item("slider:ptt-release");
    hint("Works while other apps are focused, and doesn't block the key in your game.");
  } else {
    checkbox("vad-auto", d.vad_auto, "Automatically detect when I'm talking");
    // The threshold is hidden, not reset, while detection is automatic, so the old value is back
    // when the box is unticked.
    if (!d.vad_auto) {
      row_label("Sensitivity");
      ImGui::SetNextItemWidth(pt(250));
      slider_control("##vad-threshold", &d.vad_threshold_db, -80, -10, "%.0f dB");
      note_item("slider:vad-threshold");
    }
  }

  section_label("Voice processing");
  {
    row_label("Noise suppression");
    int ns = static_cast<int>(d.noise_suppression);
    // The index is cast to NoiseSuppression below, so the order here must follow the enum's
    // values.
    const char* names[4] = {"Off", "Standard", "Strong", "Voice isolation"};
    for (int i = 0; i < 4; ++i) {
      if (i) ImGui::SameLine(0, pt(12));
      radio_control(names[i], &ns, i);
    }
    d.noise_suppression = static_cast<NoiseSuppression>(ns);
  }
  // Read after the choice was stored, so the hint matches the button picked in this frame.
  if (d.noise_suppression == NoiseSuppression::Strong)
    hint("A statistical noise suppressor: it cuts steady noise such as fans, hum and hiss harder than Standard. "
         "Try it with Let's check.");
  if (d.noise_suppression == NoiseSuppression::Isolation)
    hint("Cuts steady background noise such as fans, hum and hiss, with Tovra's own speech enhancer. It does not "
         "take out other people's voices, and sudden sounds such as typing or clicks can still get through. Try it "
         "with Let's check.");
  checkbox("echo", d.echo_cancellation, "Echo cancellation (needed if you use speakers instead of headphones)");
  checkbox("agc", d.auto_gain, "Automatic gain control");
  {
    row_label("Voice quality");
    float kbps = static_cast<float>(d.voice_bitrate_kbps);
    ImGui::SetNextItemWidth(pt(250));
    // The slider itself moves freely and only the stored value snaps. Dragging to 70 stores 72,
    // which the slider starts from in the next frame.
    if (slider_control("##bitrate", &kbps, 24, 192, "%.0f kbps")) d.voice_bitrate_kbps = bitrate_step(kbps);
    note_item("slider:bitrate");
  }
  hint("Voice is coded with Opus, with in-band error correction. Other chat apps use 64 kbps by default; anything "
       "above about 64 kbps is overkill for voice but good for music.");
  checkbox("qos", d.voice_priority, "Prioritize voice packets (Quality of Service)");
  hint("Tells your router and Wi-Fi to send Tovra's voice ahead of downloads and other traffic. Turn it off if your "
       "voice cuts out or won't connect (a few routers don't handle it).");

  section_label("Camera");
  choice_with_default("cam-dev", d.camera_device, choices_of(s.cameras));
  ImGui::SameLine(0, pt(12));
  fixed_choice("##cam-q", d.camera_quality, {CameraQuality::Low, CameraQuality::Standard, CameraQuality::High},
               camera_quality_text, 120);
  section_label("Screen share quality");
  fixed_choice("##scr-q", d.screen_preset,
               {ScreenPreset::Saver, ScreenPreset::Standard, ScreenPreset::Smooth, ScreenPreset::Sharp},
               screen_preset_text, 260);
  space(6);
  if (plain("Re-scan devices")) env.actions.push_back(action::RescanDevices{});
}

void notifications(SettingsPageEnv& env) {
  Settings& d = env.draft;
  section_label("Sounds");
  checkbox("sounds", d.sounds, "Play sounds");
  hint("A ping for new messages (not in muted channels, or the one you're looking at), and chimes when people join "
       "or leave your voice channel, start or stop sharing their screen, and when you tune in to a stream.");
  space(8);
  {
    // Covers the volume as well as the test button, since neither has an effect to set while
    // sounds are off.
    DisabledScope disabled(!d.sounds);
    row_label("Volume", colour::kText);
    volume_slider("##sound-vol", d.sound_volume, 150);
    ImGui::SameLine(0, pt(8));
    // `d.sounds` is checked again so that no click queues a sound while sounds are off. The volume
    // comes from the working copy, so the test plays at what the slider shows even before that
    // value has been applied.
    if (plain_button("Test", "sound-test").clicked && d.sounds)
      env.actions.push_back(action::PlayTestSound{d.sound_volume});
  }
  space(10);
  section_label("Muting");
  hint("Right-click a channel, a server or a direct message conversation to mute it.");
}

void about(SettingsPageEnv& env) {
  space(8);
  label({16, Family::Bold}, colour::kText, fmt::format("Tovra {}", VERSION));
  muted("Lean voice, video, screen share and chat. Written in C++ to stay small and quick.");
  if (env.ctx.bug_target_available()) {
    space(6);
    // Only raises a flag. The dialog is swapped by settings_window after the page is drawn,
    // because the rest of this frame still belongs to the settings.
    if (plain("Report a bug")) env.report_bug = true;
  }
  space(10);
  const std::pair<const char*, const char*> features[] = {
      {"End-to-end encrypted calls",
       "Voice, cameras and screen shares are encrypted on your PC with keys the server never sees (X25519 + "
       "ChaCha20-Poly1305, new keys whenever someone joins or leaves)."},
      {"No accounts", "Your identity is a key on this computer. No email, phone number or ID."},
      {"Self-hosted", "Communities run their own small server. Text history lives on that server."},
      {"Free quality", "1080p60 screen sharing and high-bitrate audio without a subscription."},
  };
  for (const auto& [title, text] : features) {
    label({14, Family::Bold}, colour::kText, title);
    muted(text);
    space(6);
  }
  hint("Text messages are kept on the server you talk on, as with most chat apps, and are not end-to-end "
       "encrypted.");
  space(6);
  hint("Credits: fonts Inter and DejaVu Sans. Emoji pictures from Noto Color Emoji (SIL Open Font License 1.1); "
       "emoji names from the Unicode emoji data and shortcodes from the Python emoji package (BSD licence). GIF "
       "search powered by GIPHY. Noise suppression by speexdsp and WebRTC audio processing (BSD licences); voice "
       "isolation is Tovra's own statistical speech enhancer. Spelling by Hunspell with the English (US and UK), Spanish and "
       "French dictionaries, each under its own licence.");
}

}  // namespace

// A value outside the enum draws nothing; settings_window limits its page number to 3 beforehand.
void settings_pages(SettingsPageEnv& env) {
  switch (env.page) {
    case SettingsPage::MyAccount: my_account(env); break;
    case SettingsPage::VoiceVideo: voice_video(env); break;
    case SettingsPage::Notifications: notifications(env); break;
    case SettingsPage::About: about(env); break;
  }
}

void settings_window(const FrameContext& ctx, DialogState& dialog_state, Drafts& drafts, const state::SharedState& s,
                     std::uint32_t page_index, std::vector<UiAction>& actions, bool& close) {
  const float width = content_width(640);
  Settings draft = dialog_state.settings_draft ? *dialog_state.settings_draft : s.settings;
  refresh_live_keys(draft, s.settings);
  // Taken after the refresh. Taken earlier, a key changed by another view would look like an edit
  // made here and be sent back as one.
  const Settings snapshot = draft;
  // A page number above 3 shows About, the last page.
  std::uint32_t page = std::min<std::uint32_t>(page_index, 3);

  {
    ButtonRow row;
    row.place(measure_text({20, Family::Bold}, "Settings"));
    page_title("Settings");
    row.place_right(plain_size("Done"));
    if (plain_button("Done", "settings-done").clicked) close = true;
  }
  for (std::size_t i = 0; i < kSettingsNav.size(); ++i) {
    if (i) ImGui::SameLine(0, pt(8));
    const auto& [p, text] = kSettingsNav[i];
    // The page picked here is the one drawn further down in this same frame, so there is no frame
    // with the new tab lit over the old page.
    if (selectable(text, static_cast<std::uint32_t>(p) == page)) page = static_cast<std::uint32_t>(p);
  }
  space(6);
  ImGui::Separator();
  space(6);

  bool report = false;
  {
    // At most 470 high, and 470 whenever the page is taller.
    ImGuiStorage* store = ImGui::GetStateStorage();
    // The id and the storage are both fetched before the child opens, because ImGui gives those of
    // the current window; inside the child they would be different ones.
    const ImGuiID seen_id = ImGui::GetID("settings-page-height");
    const float limit = pt(470);
    // The height measured in the last frame. The first frame has none yet and starts from the
    // limit.
    const float seen = store->GetFloat(seen_id, limit);
    // At scale 1, a page measured at 300 gets a child 300 high, one of 900 gets 470, and one of 20
    // gets 40.
    ChildScope child("settings-page", ImVec2(width, std::clamp(seen, pt(40), limit)));
    settings_page_holder(page, [&](std::uint32_t& p) {
      // The env holds mostly references and lives for this call only. Edits reach `draft`, and the
      // bug report flag reaches `report`, through those references.
      SettingsPageEnv env{static_cast<SettingsPage>(p), ctx, drafts, s, actions, draft, report};
      settings_pages(env);
    });
    // Must run while the child is still open: the cursor then stands below the page's last item,
    // and adding the bottom padding gives the full height. It takes effect in the next frame.
    store->SetFloat(seen_id, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
  }

  space(10);
  ImGui::Separator();
  {
    const std::string version = version_label();
    ButtonRow row(30);
    row.place(measure_text(kVersionText, version));
    label(kVersionText, kHintColour, version);
    row.place(plain_size("Copy"));
    if (plain_button("Copy", "copy-version").clicked) actions.push_back(action::CopyText{version});
    // Asks about the last item drawn, so it has to come right after the Copy button.
    if (ImGui::IsItemHovered()) tooltip("Copy the version (for a bug report)");
  }

  // Compares whole values, so a control that writes back the same value sends nothing, and several
  // changes in one frame still make a single action.
  if (!(draft == snapshot)) actions.push_back(action::ApplySettings{draft});
  // Moved only now, after the comparison and the action have read it.
  dialog_state.settings_draft = std::move(draft);

  // Wins over Done when both are set in one frame. A running mic test is told to stop first, so
  // the playback does not go on behind the bug report.
  if (report) {
    if (s.mic_test_on) actions.push_back(action::MicTest{false});
    dialog_state.dialog = modal::ReportBug{"", "", true};
  } else if (!close) {
    // Stores the picked page for the next frame. Done skips this, as writing the dialog back would
    // keep it open.
    dialog_state.dialog = modal::Settings{page};
  }
}

}  // namespace tovra::app::dialogs
