/*
 * Draws the header row of a call and the popup menu of a stage tile in ImGui's immediate mode, so
 * layout, painting and click handling happen in one pass per frame. The row places its pieces left
 * to right on one line and leaves the rest to the caller's `tail`. View choices such as the shown
 * chat, the layout mode, the focus and the full-screen request are written straight through the
 * references in the input structs. Volumes, copied text and unwatched tracks are instead pushed as
 * actions.
 */
#include "app/call/call_header.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <numbers>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/form_controls.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::stage {
namespace {

using app::rgb;
constexpr std::uint32_t kStage = 0x100d0b;

constexpr app::TextStyle kBadgeText{12.5f, app::Family::Proportional};
constexpr std::uint32_t kBadgeGreen = 0xbfe3bc, kPadlockGreen = 0x6cc070;
constexpr float kPadlock = 14, kPadlockGap = 4;

// A framed label that clicks: inner margins 10 and 3, corner radius 12.
app::ClickResponse badge_frame(const Badge& b) {
  // The secure form must be measured with the style badge_contents draws in, or the frame would
  // not fit its text.
  const app::TextStyle style = b.secure ? kBadgeText : app::kBodyText;
  ImVec2 text = app::measure_text(style, b.text);
  const float k = app::fonts().scale();
  // Adds the same gap and padlock that badge_contents lays out, so the padlock stays inside the
  // frame.
  if (b.secure) text = ImVec2(text.x + (kPadlockGap + kPadlock) * k, std::max(text.y, kPadlock * k));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Both margins on each axis: a text of 100 x 16 gives a frame of 120 x 22.
  const ImVec2 max(min.x + text.x + 20, min.y + text.y + 6);
  app::ClickResponse r = app::click_sense(ImGui::GetID("e2ee-badge"), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImU32 fill = b.secure ? IM_COL32(108, 192, 112, 26) : rgb(0x2f2823);
  const ImU32 stroke = b.secure ? IM_COL32(108, 192, 112, 70) : rgb(0x3b322c);
  l->AddRectFilled(min, max, fill, 12);
  l->AddRect(min, max, stroke, 12, 0, 1.0f);
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "badge:" + b.text, min, max, 0,
                           b.secure ? 0x6cc070u : 0x2f2823u, {}});
  if (b.secure)
    badge_contents(l, ImVec2(min.x + 10, min.y + 3), b.text);
  else
    app::draw_text(l, ImVec2(min.x + 10, min.y + 3), style, app::colour::kText, b.text);
  return r;
}

}  // namespace

// Text that already fits comes back unchanged. Otherwise a binary search over the number of code
// points finds the cut, so a character's UTF-8 bytes are never split. It relies on a longer prefix
// not being narrower than a shorter one.
std::string fit_one_line(const app::TextStyle& style, std::string_view text, float width) {
  if (app::measure_text(style, text).x <= width) return std::string(text);
  const std::u32string chars = text::to_code_points(text);
  const auto prefix = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) text::append_utf8(out, chars[i]);
    return out + "\u2026";
  };
  // The longest prefix that fits with the ellipsis.
  std::size_t lo = 0, hi = chars.size();
  while (lo < hi) {
    // Rounds up so that `lo = mid` makes progress. With lo 3 and hi 4 it tries 4; rounding down
    // would try 3 again and could loop forever.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (app::measure_text(style, prefix(mid)).x <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  // When not even one character fits, lo is 0 and the result is the ellipsis alone, which may
  // itself be wider than `width`.
  return prefix(lo);
}

// Every measure is a fraction of `c`, so the drawing scales as a whole. For c = 14 the body runs
// from 2.8 to 11.2 across and from 6.3 to 12.18 down.
void paint_padlock(ImDrawList* list, ImVec2 min, float c) {
  const ImU32 green = rgb(kPadlockGreen);
  const ImVec2 body_min(min.x + 0.2f * c, min.y + 0.45f * c), body_max(min.x + 0.8f * c, min.y + 0.87f * c);
  list->AddRectFilled(body_min, body_max, green, 0.08f * c);
  // The shackle: the upper half of a circle on the body's top edge.
  list->PathArcTo(ImVec2((body_min.x + body_max.x) / 2, body_min.y), 0.2f * c, std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>, 12);
  // Flags 0 leave the arc open, with its feet on the body. Screen y grows downwards, so the angles
  // from pi to 2 pi pass over the top.
  list->PathStroke(green, 0, 0.1f * c);
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "padlock", min, ImVec2(min.x + c, min.y + c), 0, kPadlockGreen, {}});
}

// The text and the padlock are each centred on the taller of the two. With text 16 high and a
// padlock of 14, the text starts at 0 and the padlock at 1.
ImVec2 badge_contents(ImDrawList* list, ImVec2 min, std::string_view text) {
  const float k = app::fonts().scale();
  const ImVec2 size = app::measure_text(kBadgeText, text);
  const float c = kPadlock * k;
  const float h = std::max(size.y, c);
  app::draw_text(list, ImVec2(min.x, min.y + (h - size.y) / 2), kBadgeText, kBadgeGreen, text);
  paint_padlock(list, ImVec2(min.x + size.x + kPadlockGap * k, min.y + (h - c) / 2), c);
  return ImVec2(size.x + kPadlockGap * k + c, h);
}

// `x` is a pen that moves right past each piece. The pieces are painted on the draw list, which
// doesn't move ImGui's cursor, so the row claims its space only at the end.
void call_header_tail(std::string_view name, std::string_view second, float width, float height) {
  const float k = app::fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + width;
  const float cy = at.y + height / 2;
  float x = at.x;
  // The loudspeaker, 20 x 20.
  const ImVec2 icon_min(x, cy - 10 * k);
  icons::sound_waves(l, icon_min, ImVec2(x + 20 * k, cy + 10 * k), rgb(app::colour::kSecondaryText));
  x += 20 * k + ImGui::GetStyle().ItemSpacing.x;
  // The name on one line.
  const app::TextStyle name_style{15.5f, app::Family::Bold};
  // The clamp keeps the width from going negative when the icon alone fills the row; a name that
  // isn't empty then shrinks to the ellipsis.
  const std::string shown_name = fit_one_line(name_style, name, std::max(0.0f, right - x));
  const ImVec2 name_size = app::measure_text(name_style, shown_name);
  app::draw_text(l, ImVec2(x, cy - name_size.y / 2), name_style, app::colour::kText, shown_name);
  x += name_size.x + ImGui::GetStyle().ItemSpacing.x;
  // The second text only while more than 60 points remain for it.
  if (!second.empty() && right - x > 60 * k) {
    const ImVec2 bar_min(x, cy - 11 * k), bar_max(x + 1 * k, cy + 11 * k);
    app::fill_rect(l, bar_min, bar_max, app::colour::kLine, 0, "call-header:separator");
    x = bar_max.x + ImGui::GetStyle().ItemSpacing.x;
    const app::TextStyle second_style{13, app::Family::Proportional};
    // Less than the room tested above, because the separator and one item spacing have been taken
    // from it since.
    const std::string shown = fit_one_line(second_style, second, std::max(0.0f, right - x));
    const ImVec2 size = app::measure_text(second_style, shown);
    const ImVec2 text_min(x, cy - size.y / 2);
    app::draw_text(l, text_min, second_style, app::colour::kSecondaryText, shown);
    // Painted text is no ImGui item, so the hover is tested against its rectangle. The tooltip
    // gets the uncut `second`.
    if (ImGui::IsMouseHoveringRect(text_min, ImVec2(text_min.x + size.x, text_min.y + size.y)))
      app::tooltip(second);
    x += size.x;
  }
  // Claims the width up to the pen, not the full `width`, so the layout knows what was used.
  ImGui::Dummy(ImVec2(x - at.x, height));
}

CallRecord call_record(const state::VoiceView& view) { return {view.channel_id, view.safety_code, view.secured}; }

// The voice entries in the call's channel decide first: with fewer than two the badge is secure
// even while `keys_ready` is false. With three entries and keys not ready, the narrow form reads
// "Keys…". `wide` changes the wording only, not the colour.
Badge encryption_badge(const state::ServerState& server, const CallRecord& call, bool wide) {
  const auto in_channel = std::count_if(server.voice.begin(), server.voice.end(),
                                        [&](const auto& p) { return p.second.channel_id == call.channel_id; });
  if (in_channel < 2 || call.keys_ready)
    return {wide ? fmt::format("End-to-end encrypted · call code {}", call.call_code) : call.call_code, true};
  return {wide ? "Exchanging encryption keys…" : "Keys…", false};
}

std::string chat_toggle_tooltip(bool chat_shown, const state::ServerState& server, std::int64_t channel) {
  if (chat_shown) return "Hide chat";
  return server.unread.count(channel) ? "Show chat (new messages)" : "Show chat";
}

// Expects `wide` to be set already, as call_header_layout does. The chat toggle's click is applied
// after its tooltip and marks are drawn, so these change from the next frame.
void call_header(CallHeader& h) {
  const std::int64_t channel = h.call.channel_id;
  const std::string tip = chat_toggle_tooltip(h.chat_shown, h.server, channel);
  // Taken before the button moves the cursor, since the marks hang on the button's top right
  // corner.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const app::ClickResponse toggle = icons::chat_button(tip, h.chat_shown, 32);
  if (!h.chat_shown) {
    ImDrawList* l = ImGui::GetWindowDrawList();
    const ImVec2 c(at.x + 32 - 3, at.y + 4);
    const auto m = h.server.mentions.find(channel);
    // Mentions win over the plain unread dot. An entry with a count of 0 falls through to the
    // unread test.
    if (m != h.server.mentions.end() && m->second > 0) {
      // The larger circle in kStage leaves a ring 1.5 wide round the red one, setting it off from
      // the icon.
      l->AddCircleFilled(c, 8, rgb(kStage));
      l->AddCircleFilled(c, 6.5f, rgb(app::colour::kRed));
      // Capped so that one digit always fits the circle: 12 mentions show as 9.
      const std::string digit = std::to_string(std::min<std::uint32_t>(m->second, 9));
      const app::TextStyle style{9, app::Family::Bold};
      const ImVec2 size = app::measure_text(style, digit);
      app::draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, 0xffffff, digit);
    } else if (h.server.unread.count(channel)) {
      l->AddCircleFilled(c, 5, rgb(kStage));
      l->AddCircleFilled(c, 3.5f, rgb(app::colour::kText));
    }
  }
  if (toggle.clicked) h.chat_shown = !h.chat_shown;

  ImGui::SameLine(0, 6);
  // Read before a click can change the mode, so the label and the tooltip agree within the frame.
  const bool grid = h.layout_mode == kGridView;
  if (ImGui::Button(grid ? "Grid view" : "Speaker view")) {
    h.layout_mode = grid ? kSpeakerView : kGridView;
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

  ImGui::SameLine(0, 8);
  // Calling an empty std::function throws, so a header without a tail ends here.
  if (h.tail) h.tail();
}

// `muted` is the state before the click. Muting at 0.4 stores 0.4 and returns 0; the next call
// with `muted` set returns 0.4. The entry stays after the unmute and is overwritten by the next
// mute.
float toggle_mute(bool muted, float current, RememberedVolumes& remembered,
                  const std::pair<std::string, TileKind>& key) {
  if (muted) {
    const auto it = remembered.find(key);
    return it != remembered.end() && it->second > 0.001f ? it->second : 1.0f;
  }
  remembered[key] = current;
  return 0;
}

// Must run inside an open popup, because several entries close the current one. The tile's kind
// selects both the volume shown and the action that changes it, so a person and their stream are
// set apart.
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
    // The same threshold as in toggle_mute, so a volume shown as muted is never one it would
    // restore.
    bool muted = volume <= 0.001f;
    const char* label = !stream ? "Mute" : m.stream_has_sound ? "Mute stream" : "Mute stream (it has no sound now)";
    if (app::checkbox_control(label, &muted)) {
      // The checkbox has already flipped `muted`, so `!muted` is the state before the click. At
      // volume 0.4 the box turns true, and toggle_mute gets false, remembers 0.4 and returns 0.
      set_volume(toggle_mute(!muted, volume, m.remembered, {m.user_id, m.tile_kind}));
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::Separator();
  if (!stream || m.stream_has_sound) {
    const std::string caption = stream ? "Stream volume" : fmt::format("{} volume", m.display_name);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(app::draw_text(ImGui::GetWindowDrawList(), pos, {12, app::Family::Proportional},
                                app::colour::kSecondaryText, caption));
    // The slider works in percent and the actions in factors: 150 becomes 1.5, and the top of the
    // range is 2.0.
    float percent = volume * 100;
    if (app::slider_control("##volume", &percent, 0, 200, "%.0f%%")) set_volume(percent / 100);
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
  // Compares the whole tile, so while another tile has the focus this one offers "Focus" and takes
  // it over.
  const bool focused_here = m.focus.active && m.focus.tile == m.tile;
  if (ImGui::Button(focused_here ? "Exit focus" : "Focus")) {
    m.focus = StageFocus{!focused_here, m.tile};
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace tovra::stage
