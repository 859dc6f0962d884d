/*
 * Draws one fixed page of sample widgets, repeated from scratch on each update as Dear ImGui
 * expects. Painted samples sit at hand-computed screen coordinates, while live buttons are placed
 * by the ImGui cursor, so moving one block means checking its neighbours. Many pieces are also
 * passed to mark, which notes their rectangle under a stable name when the draw record is on. The
 * constructor fills in the made-up server and call that the call header reads, and clicks on Leave
 * call are collected in actions_.
 */
#include "app/shell/gallery.h"

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/toolkit/call_controls.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/logo/logo.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::app {
namespace {

using Painter = std::function<void(ImDrawList*, ImVec2, ImVec2, ImU32)>;
// The name is a borrowed pointer, which is enough because glyphs() fills it with string literals.
struct NamedGlyph {
  const char* name;
  Painter paint;
};

// Returns 23 entries, and their number matters to the layout in update. The names become part of
// the record names, so each has to stay unique.
std::vector<NamedGlyph> glyphs() {
  using namespace icons;
  // Binds the flag of a two-state glyph so that it fits Painter. The pointer and the flag are
  // captured by value because the painter outlives this call.
  auto flagged = [](void (*p)(ImDrawList*, ImVec2, ImVec2, ImU32, bool), bool flag) {
    return [p, flag](ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { p(l, a, b, c, flag); };
  };
  return {
      {"fullscreen", flagged(fullscreen, false)},   {"fullscreen-exit", flagged(fullscreen, true)},
      {"headphones", flagged(headphones, false)},   {"headphones-slashed", flagged(headphones, true)},
      {"microphone", flagged(microphone, false)},   {"microphone-slashed", flagged(microphone, true)},
      {"camera", flagged(camera, false)},           {"camera-slashed", flagged(camera, true)},
      {"eye", eye},                                 {"gif", composer_glyph},
      {"chat", chat_bubble},                        {"check", check_mark},
      {"gear", gear},                               {"text-channel", text_channel},
      {"clock", picker_glyph},                      {"crown", crown},
      {"reply", reply_arrow},                       {"smiley", smiley},
      {"hang-up", hang_up},                         {"people", people},
      {"screen-share", screen_share},               {"server", accent_glyph},
      {"sound-waves", sound_waves},
  };
}

// Names a rectangle in the draw record without drawing it.
void mark(const std::string& name, ImVec2 min, ImVec2 max) {
  // A name such as "glyph:gear:32" is recorded as "gallery:glyph:gear:32".
  if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, "gallery:" + name, min, max, 0, 0, {}});
}

const char* icon_button_name(icons::IconButton b) {
  using icons::IconButton;
  // There is no default case, so compilers that check enum switches can warn when a new button has
  // no name here.
  switch (b) {
    case IconButton::Close: return "close";
    case IconButton::Members: return "members";
    case IconButton::Chat: return "chat";
    case IconButton::Invite: return "invite";
    case IconButton::AddChannel: return "add-channel";
    case IconButton::Remove: return "remove";
    case IconButton::Settings: return "settings";
    case IconButton::Mute: return "mute";
    case IconButton::Deafen: return "deafen";
    case IconButton::Disconnect: return "disconnect";
  }
  // Reached only for a value outside the cases above.
  return "";
}

}  // namespace

// Channel 7 ties the sample data together: both participants, the unread mark, the 12 mentions and
// the call record use that id, so change it in all of them at once. The voice map's keys equal the
// session numbers.
GalleryApp::GalleryApp() : server_("gallery", "Gallery", "") {
  VoiceParticipant a, b;
  a.session = 1, a.user_id = "ada", a.channel_id = 7;
  b.session = 2, b.user_id = "bob", b.channel_id = 7;
  server_.voice[1] = a;
  server_.voice[2] = b;
  server_.unread.insert(7);
  server_.mentions[7] = 12;
  call_ = stage::CallRecord{7, "0402 1187 5530", true};
}

// The same colour as the window background in update, so both fills match.
ImVec4 GalleryApp::clear_color() const { return rgb_vec(colour::kSidePanel); }

void GalleryApp::update(WindowControl& window) {
  const ImGuiIO& io = ImGui::GetIO();
  // Position and size are set before the window begins, and on each frame, so the page keeps
  // covering the whole display when it is resized.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  {
    // Declared before the window scope because ImGui reads the background colour when the window
    // begins.
    StyleColours fill(ImGuiCol_WindowBg, rgb_vec(colour::kSidePanel));
    WindowScope gallery_window("gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* l = ImGui::GetWindowDrawList();
    const ImU32 light = rgb(colour::kText);

    // Glyphs: 100 points in two rows, then 32 and 16 points in one row each.
    const auto all = glyphs();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Twelve cells to a row, 105 points apart: glyph 13 lands in column 1 of row 1, at (115,
      // 115). A 25th glyph would start a third row at y 220, on top of the smaller sizes.
      const float x = 10 + static_cast<float>(i % 12) * 105, y = 10 + static_cast<float>(i / 12) * 105;
      const ImVec2 a(x, y), b(x + 100, y + 100);
      all[i].paint(l, a, b, light);
      mark(fmt::format("glyph:{}:100", all[i].name), a, b);
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The 23rd glyph starts at 10 + 22 * 38 = 846 and ends at 878, short of the 16-point block
      // at 900. A 24th would end at 916 and run into it.
      const ImVec2 a(10 + static_cast<float>(i) * 38, 220), b(a.x + 32, a.y + 32);
      all[i].paint(l, a, b, light);
      mark(fmt::format("glyph:{}:32", all[i].name), a, b);
      // This block wraps after 12 glyphs; its second row starts at y 240 and ends at 256, just
      // above the icon buttons at 262.
      const ImVec2 c(900 + static_cast<float>(i % 12) * 22, 220 + static_cast<float>(i / 12) * 20), d(c.x + 16, c.y + 16);
      all[i].paint(l, c, d, light);
      mark(fmt::format("glyph:{}:16", all[i].name), c, d);
    }

    // Icon buttons at rest, hovered and active, then live ones.
    float x = 10;
    for (icons::IconButton kind : icons::kAllIconButtons) {
      // These two kinds are also toggles, so their "rest" sample is painted with the last argument
      // true; the hover and active samples are not.
      const bool flag = kind == icons::IconButton::Mute || kind == icons::IconButton::Deafen;
      const char* states[] = {"rest", "hover", "active"};
      for (int s = 0; s < 3; ++s) {
        const ImVec2 a(x, 262);
        icons::paint_icon_button(l, a, 32, kind, s == 2, s == 1, flag && s == 0);
        mark(fmt::format("icon-button:{}:{}", icon_button_name(kind), states[s]), a, ImVec2(a.x + 32, a.y + 32));
        x += 36;
      }
      // Widens the gap between kinds: three samples take 108 points, so the second kind starts at
      // 10 + 108 + 6 = 124.
      x += 6;
    }
    // From here on the buttons are laid out by the cursor, and each SameLine keeps the next one on
    // this row.
    ImGui::SetCursorScreenPos(ImVec2(10, 305));
    icons::close_button("Cancel reply", false, 20);
    ImGui::SameLine();
    icons::members_button("Hide member list", true, 30);
    ImGui::SameLine();
    icons::chat_button("Show chat", false, 32);
    ImGui::SameLine();
    icons::invite_button("Invite people", false, 26);
    ImGui::SameLine();
    icons::add_channel_button("Create channel", false, 20);
    ImGui::SameLine();
    icons::remove_button("Remove", false, 26);
    ImGui::SameLine();
    icons::settings_button("User settings", false, 32);
    ImGui::SameLine();
    icons::mute_button(muted_ ? "Unmute" : "Mute", false, 32, muted_);
    ImGui::SameLine();
    // With muted_ true from its initializer, the two live toggles show one set and one unset
    // state.
    const bool deafened = false;
    icons::deafen_button("Deafen", false, 32, deafened);
    ImGui::SameLine();
    // Must be read after SameLine and before the button, since adding the button moves the cursor
    // on.
    const ImVec2 live = ImGui::GetCursorScreenPos();
    icons::disconnect_button("Disconnect", false, 32);
    mark("live:disconnect", live, ImVec2(live.x + 32, live.y + 32));
    ImGui::SameLine(0, 24);
    primary_button("Create server").add();
    ImGui::SameLine();
    danger_button("Delete server").add();

    // Filled buttons in each state.
    x = 10;
    for (const FilledButton& b : {primary_button("Save"), danger_button("Remove")}) {
      const WidgetState states[] = {WidgetState::Inactive, WidgetState::Hovered, WidgetState::Active};
      const char* names[] = {"rest", "hover", "active"};
      for (int s = 0; s < 3; ++s) {
        const ImVec2 a(x, 350);
        // The width depends on the label, so paint returns the size and the next sample is placed
        // from it.
        const ImVec2 size = b.paint(l, a, states[s]);
        mark(fmt::format("filled:{}:{}", b.label, names[s]), a, ImVec2(a.x + size.x, a.y + size.y));
        x += size.x + 12;
      }
    }

    // Avatars, meters and the logo.
    const char* names[] = {"Ada", "bob", "Éloïse", "ßtraße", "", "Zoë"};
    // The bound must equal the length of names. The samples cover accented letters and an empty
    // name, and the flag alternates, true for even indices.
    for (int i = 0; i < 6; ++i) {
      const ImVec2 c(30 + static_cast<float>(i) * 50, 420);
      paint_avatar(l, names[i], names[i], i % 2 == 0, c, 18, colour::kSidePanel, std::nullopt);
    }
    ImGui::SetCursorScreenPos(ImVec2(330, 400));
    {
      // The group holds the left edge at x 330; without it the second and third meters would fall
      // back to the window's own left margin.
      GroupScope group;
      ItemWidthScope width(320);
      level_meter(true, -40, -50);
      level_meter(true, -5, -50);
      level_meter(false, -80, -50);
    }
    const ImVec2 logo_min(680, 390), logo_max(800, 510);
    l->AddRectFilled(logo_min, logo_max, rgb(0x241d19), 22);
    // Inset by 14 points on each side, which leaves 92 of the tile's 120 points for the logo.
    icons::paint_logo(l, ImVec2(logo_min.x + 14, logo_min.y + 14), ImVec2(logo_max.x - 14, logo_max.y - 14),
                      window.scale());
    mark("logo", logo_min, logo_max);
    icons::chain_link_tile(l, ImVec2(820, 400));

    // The call pills and a call header.
    stage::ButtonRow row{10, 560, 54, 10};
    // The pills share one row object and are given no position of their own.
    stage::call_control_button(row, 0x2a231f, muted_ ? "Unmute" : "Mute", muted_, stage::mic_glyph);
    stage::call_control_button(row, 0x2a231f, "Turn off camera", true, stage::camera_glyph);
    stage::call_control_button(row, 0x2a231f, "Deafen", false, stage::headphones_glyph);
    // The painter ignores its flag, as this pill has a single look. The action is pushed only on a
    // frame where the call returns true.
    if (stage::call_control_button(row, 0x4a1f1f, "Leave call", false,
                                   [](bool, ImDrawList* dl, ImVec2 a, ImVec2 b) { icons::hang_up(dl, a, b, IM_COL32_WHITE); }))
      actions_.push_back(action::ShowNotice{"Left the call", false});
    ImGui::SetCursorScreenPos(ImVec2(10, 600));
    stage::CallHeader header{chat_shown_, stage_value_, layout_mode_, server_, call_, true, actions_,
                             [] { stage::call_header_tail("Lounge", "Friday games night", 320, 32); }};
    stage::call_header(header);

    // Every text style in both families.
    struct Style {
      const char* name;
      float size;
    } styles[] = {{"small", 11.5f}, {"body", 14.5f}, {"button", 14.0f}, {"heading", 19.0f}, {"title", 20.0f}};
    float y = 650;
    for (const Style& s : styles) {
      const ImVec2 a = draw_text(l, ImVec2(10, y), {s.size, Family::Proportional}, colour::kText,
                                 fmt::format("{} {} Tovra · Ünïcødé", s.name, s.size));
      // Starts 20 points after the regular sample, whose measured width is a.x from x 10.
      draw_text(l, ImVec2(30 + a.x, y), {s.size, Family::Bold}, colour::kText, fmt::format("{} bold", s.name));
      // Steps by the measured height, so larger styles take more room without a table of offsets.
      y += a.y + 2;
    }
    draw_text(l, ImVec2(700, 650), kMonospaceText, colour::kSecondaryText, "monospace 13: 0123456789");
  }
  // Keeps drawing at the interface's idle pace, so hovers show.
  window.repaint().request_after(std::chrono::milliseconds(250));
}

}  // namespace tovra::app
