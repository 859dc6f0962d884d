/*
 * Draws a call's header row and a tile's menu, and holds the small rules behind them. Both drawing
 * functions work from a struct the caller fills: they show its state, write view changes back into
 * it and queue requests to the rest of the program as actions. The badge's wording, the chat
 * tooltip and the mute rule sit in functions that draw nothing, so they can be called without a
 * frame.
 */
#include "app/call_header.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/draw.h"
#include "app/fonts.h"
#include "app/icon_buttons.h"
#include "app/theme.h"

namespace tovra::stage {
namespace {

using app::rgb;
constexpr std::uint32_t kStage = 0x100d0b;

// A framed label that clicks: inner margins 10 and 3, corner radius 12.
app::ClickResponse badge_frame(const Badge& b) {
  const app::TextStyle style = app::kBodyText;
  const ImVec2 text = app::measure_text(style, b.text);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + text.x + 20, min.y + text.y + 6);
  // The ID is a fixed string and not the label, so the badge stays the same item when its text
  // changes between press and release. Two badges under one ID stack would share it.
  app::ClickResponse r = app::click_sense(ImGui::GetID("e2ee-badge"), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImU32 fill = b.secure ? IM_COL32(108, 192, 112, 26) : rgb(0x2f2823);
  const ImU32 stroke = b.secure ? IM_COL32(108, 192, 112, 70) : rgb(0x3b322c);
  l->AddRectFilled(min, max, fill, 12);
  l->AddRect(min, max, stroke, 12, 0, 1.0f);
  // The record holds the plain green, 0x6cc070 being 108, 192, 112, without the alpha of the fill.
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "badge:" + b.text, min, max, 0,
                           b.secure ? 0x6cc070u : 0x2f2823u, {}});
  app::draw_text(l, ImVec2(min.x + 10, min.y + 3), style, app::colour::kText, b.text);
  return r;
}

}  // namespace

CallRecord call_record(const state::VoiceView& view) { return {view.channel_id, view.safety_code, view.secured}; }

Badge encryption_badge(const state::ServerState& server, const CallRecord& call, bool wide) {
  const auto in_channel = std::count_if(server.voice.begin(), server.voice.end(),
                                        [&](const auto& p) { return p.second.channel_id == call.channel_id; });
  // The keys matter only from two people up; someone alone in the channel has nobody to exchange
  // them with. The count scans the whole map because it holds the people of other channels too.
  if (in_channel < 2 || call.keys_ready)
    return {wide ? fmt::format("End-to-end encrypted · call code {}", call.call_code) : call.call_code, true};
  return {wide ? "Exchanging encryption keys…" : "Keys…", false};
}

std::string chat_toggle_tooltip(bool chat_shown, const state::ServerState& server, std::int64_t channel) {
  if (chat_shown) return "Hide chat";
  return server.unread.count(channel) ? "Show chat (new messages)" : "Show chat";
}

void call_header(CallHeader& h) {
  const std::int64_t channel = h.call.channel_id;
  const std::string tip = chat_toggle_tooltip(h.chat_shown, h.server, channel);
  // Taken before the button moves the cursor, since the mark below is pinned to the button's top
  // right corner.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const app::ClickResponse toggle = icons::chat_button(tip, h.chat_shown, 32);
  if (!h.chat_shown) {
    ImDrawList* l = ImGui::GetWindowDrawList();
    const ImVec2 c(at.x + 32 - 3, at.y + 4);
    const auto m = h.server.mentions.find(channel);
    // Mentions win over plain unread messages, so at most one mark is drawn. The larger disc in
    // the stage colour leaves a ring of 1.5 around it.
    if (m != h.server.mentions.end() && m->second > 0) {
      l->AddCircleFilled(c, 8, rgb(kStage));
      l->AddCircleFilled(c, 6.5f, rgb(app::colour::kRed));
      // Capped at 9 so that a single digit fits the disc: 12 mentions show as 9.
      const std::string digit = std::to_string(std::min<std::uint32_t>(m->second, 9));
      const app::TextStyle style{9, app::Family::Bold};
      const ImVec2 size = app::measure_text(style, digit);
      app::draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, 0xffffff, digit);
    } else if (h.server.unread.count(channel)) {
      l->AddCircleFilled(c, 5, rgb(kStage));
      l->AddCircleFilled(c, 3.5f, rgb(app::colour::kText));
    }
  }
  // Flipped after drawing, so this frame still shows the old state throughout.
  if (toggle.clicked) h.chat_shown = !h.chat_shown;

  ImGui::SameLine(0, 6);
  const bool grid = h.layout_mode == kGridView;
  if (ImGui::Button(grid ? "Grid view" : "Speaker view")) {
    h.layout_mode = grid ? kSpeakerView : kGridView;
    // Reset with each change of layout, so a value left by one layout does not carry over into the
    // other.
    h.stage_value = 0;
  }
  if (ImGui::IsItemHovered())
    app::tooltip(grid ? "Grid view: everyone the same size" : "Speaker view: whoever talks gets the big spot");

  ImGui::SameLine(0, 8);
  const Badge badge = encryption_badge(h.server, h.call, h.wide);
  const app::ClickResponse b = badge_frame(badge);
  if (b.hovered)
    app::tooltip(fmt::format("End-to-end encrypted, call code {}. Everyone in the call should see the same code. "
                             "If they do, no one (not even the server) can listen in. Click to copy.",
                             h.call.call_code));
  if (b.clicked) h.actions.push_back(app::action::CopyText{h.call.call_code});

  // Puts the tail's first item on this row. Without a tail it still holds, so the caller's next
  // item lands here unless the cursor is moved.
  ImGui::SameLine(0, 8);
  if (h.tail) h.tail();
}

float toggle_mute(bool muted, float current, RememberedVolumes& remembered,
                  const std::pair<std::string, std::uint8_t>& key) {
  if (muted) {
    const auto it = remembered.find(key);
    // The limit matches the one tile_menu uses to call a volume muted. A lower one could restore a
    // volume that still shows as muted.
    return it != remembered.end() && it->second > 0.001f ? it->second : 1.0f;
  }
  remembered[key] = current;
  return 0;
}

// Must run inside an open popup, which the buttons and the checkbox close. Volume changes only go
// out as actions; the volumes in `m` are not touched here.
void tile_menu(TileMenu& m) {
  const bool stream = m.tile_kind == kStreamTile;
  const float volume = stream ? m.stream_volume : m.person_volume;
  auto set_volume = [&](float v) {
    if (stream)
      m.actions.push_back(app::action::SetStreamVolume{m.user_id, v});
    else
      m.actions.push_back(app::action::SetUserVolume{m.user_id, v});
  };
  if (!m.no_audio_controls) {
    // Muted is derived from the volume, so dragging the slider to 0 ticks the box as well.
    bool muted = volume <= 0.001f;
    const char* label = !stream ? "Mute" : m.stream_has_sound ? "Mute stream" : "Mute stream (it has no sound now)";
    if (ImGui::Checkbox(label, &muted)) {
      // Checkbox has already flipped `muted`, so `!muted` is the state before the click. At 0.7
      // the box turns true, toggle_mute gets false and 0.7, and 0 is sent.
      set_volume(toggle_mute(!muted, volume, m.remembered, {m.user_id, m.tile_kind}));
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::Separator();
  if (!stream || m.stream_has_sound) {
    const std::string caption = stream ? "Stream volume" : fmt::format("{} volume", m.display_name);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Drawing into the draw list does not move the cursor, so Dummy reserves the text's room.
    ImGui::Dummy(app::draw_text(ImGui::GetWindowDrawList(), pos, {12, app::Family::Proportional},
                                app::colour::kSecondaryText, caption));
    // A volume of 1.0 shows as 100%, and the slider reaches 2.0. Dragging queues an action on each
    // frame that changes the value.
    float percent = volume * 100;
    if (ImGui::SliderFloat("##volume", &percent, 0, 200, "%.0f%%")) set_volume(percent / 100);
  } else {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(app::draw_text(ImGui::GetWindowDrawList(), pos, app::kBodyText, app::colour::kMutedText,
                                "This stream has no sound"));
  }
  if (stream && m.watching && ImGui::Button("Stop watching")) {
    m.actions.push_back(app::action::SetTrackWanted{m.tile.session, m.tile.kind, false});
    ImGui::CloseCurrentPopup();
  }
  if (m.full_screen_allowed && ImGui::Button("Full screen")) {
    m.full_screen = FullScreenRequest{true, m.tile};
    ImGui::CloseCurrentPopup();
  }
  // Focus on another tile does not count, so a click then moves it here. Leaving focus keeps the
  // tile and only clears the active state.
  const bool focused_here = m.focus.active && m.focus.tile == m.tile;
  if (ImGui::Button(focused_here ? "Exit focus" : "Focus")) {
    m.focus = StageFocus{!focused_here, m.tile};
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace tovra::stage
