/*
 * Draws the channel list of one server and handles its input, rebuilt on each call.
 * channel_sidebar bundles its arguments into a Frame and goes through the text channels, then the
 * voice channels with their participants beneath. Clicks change the navigation, the call view, the
 * dialogs or the profile card directly, while requests such as joining a call are queued as
 * actions. Within a row, overlapping buttons sense input before the row does but are painted after
 * its background, so input order and drawing order differ on purpose.
 */
#include "app/side/channel_sidebar.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/list_state.h"
#include "app/ui/nav_state.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/side/member_list.h"
#include "app/ui/picture_lookups.h"
#include "app/side/row_menus.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kActiveFill = 0x3a312b;
constexpr std::uint32_t kParticipantHover = 0x2a231f;
constexpr std::uint32_t kInCallGreen = 0x6cc070;

// Paints nothing: it records the place of something drawn by other calls, such as an icon, and
// does nothing while recording is off.
void note_rect(std::string role, ImVec2 min, ImVec2 max, std::uint32_t colour) {
  if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, std::move(role), min, max, 0, colour, {}});
}

// Text centred on a point.
void centred_text(ImDrawList* l, ImVec2 centre, TextStyle style, std::uint32_t colour, std::string_view text) {
  const ImVec2 size = measure_text(style, text);
  draw_text(l, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), style, colour, text);
}

// Mostly references to the arguments of channel_sidebar, so it must not outlive that call. A const
// Frame still lets the rows change navigation, dialogs and lists, because constness does not reach
// through references.
struct Frame {
  NavState& nav;
  CallViewState& call_view;
  DialogState& dialogs;
  ListState& lists;
  const PictureSource& pictures;
  const state::ServerState& server;
  const state::SharedState& s;
  std::vector<UiAction>& actions;
  float k;
};

// Clicks count over the full row, while the hover fill is inset by 8 units at the sides and 1
// above and below. A click queues the request for the reports and opens their dialog at once.
void bug_reports_row(const Frame& f) {
  const float k = f.k;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 min = at, max(at.x + ImGui::GetContentRegionAvail().x, at.y + 34 * k);
  const ClickResponse r = click_sense(ImGui::GetID("bug-reports"), min, max);
  const ImVec2 vmin(min.x + 8 * k, min.y + 1 * k), vmax(max.x - 8 * k, max.y - 1 * k);
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (r.hovered) fill_rect(l, vmin, vmax, colour::kHoverFill, 6 * k, "bugs:hover");
  const float cy = (vmin.y + vmax.y) / 2;
  const TextStyle bang{17, Family::Bold}, label{15, Family::Proportional};
  draw_text(l, ImVec2(vmin.x + 12 * k, cy - measure_text(bang, "!").y / 2), bang, colour::kSecondaryText, "!");
  draw_text(l, ImVec2(vmin.x + 32 * k, cy - measure_text(label, "bug-reports").y / 2), label, colour::kSecondaryText,
            "bug-reports");
  if (f.server.info.new_bug_reports > 0) {
    // The half width comes unscaled and is multiplied by k here: a count of 7 gives 10.5, so a
    // badge 21 wide at scale 1.
    const BadgeShape b = bug_badge(f.server.info.new_bug_reports);
    const ImVec2 c(vmax.x - 18 * k, cy);
    fill_rect(l, ImVec2(c.x - b.half_width * k, cy - 9 * k), ImVec2(c.x + b.half_width * k, cy + 9 * k), colour::kRed,
              9 * k, "bugs:badge");
    centred_text(l, c, {11.5f, Family::Bold}, 0xffffff, b.text);
  }
  if (r.hovered) tooltip("Tovra bug reports people sent here. Only you see this.");
  if (r.clicked) {
    f.actions.push_back(action::ListBugs{f.server.key});
    f.dialogs.open_dialog(modal::BugReports{f.server.key, 0});
  }
  ImGui::Dummy(ImVec2(0, 6 * k));
}

// The x where the marks of `p` end, from the right edge `right` leftwards.
float marks_end(const VoiceParticipant& p, float right, float k) {
  float x = right - 10 * k;
  // These steps must match the ones in the painting loop of participant_rows, or the message
  // button lands on the marks. With right = 200, k = 1 and the marks Live and Muted, the result is
  // 200 - 10 - 40 - 20 = 130.
  for (Mark m : participant_marks(p)) x -= (m == Mark::Live ? 40 : 20) * k;
  return x;
}

// Goes through all voice participants of the server and skips those of other channels. Each row
// first senses input, then paints its fill, avatar, name, marks and lastly the message button.
void participant_rows(const Frame& f, const Channel& channel) {
  const float k = f.k;
  const bool dms = std::find(f.server.features.begin(), f.server.features.end(), "dms") != f.server.features.end();
  const bool connected = f.server.status.state == state::ConnState::Connected;
  for (const auto& [session, p] : f.server.voice) {
    if (p.channel_id != channel.id) continue;
    // The rows reuse the same widget names, so the session number keeps their ImGui ids apart.
    IdScope id(static_cast<int>(session));
    const bool speaking = f.s.voice && f.s.voice->speaking.contains(p.session);
    const std::string name = f.server.display_name(p.user_id);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 min = at, max(at.x + ImGui::GetContentRegionAvail().x - 8 * k, at.y + 28 * k);
    const float left = min.x + 8 * k, cy = (min.y + max.y) / 2;
    // Hovered also while the pointer is over the row's own button.
    const bool hovered = ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);

    // The message button goes in before the row, so that it takes the
    // clicks over it.
    bool button_click = false, button_hovered = false;
    // Remembers where the button was sensed, because it can be painted only after the row's fill,
    // which would cover it.
    std::optional<std::pair<ImVec2, ImVec2>> button;
    // The button needs another user than oneself, a server that lists the "dms" feature, the
    // pointer on the row and a live connection.
    if (p.user_id != f.s.own_id && dms && hovered && connected) {
      const ImVec2 bc(marks_end(p, max.x, k) - 10 * k, cy);
      const ImVec2 bmin(bc.x - 11 * k, bc.y - 11 * k), bmax(bc.x + 11 * k, bc.y + 11 * k);
      ImGui::SetCursorScreenPos(bmin);
      const ClickResponse b = click_sense(ImGui::GetID("message"), bmin, bmax);
      button = std::pair(bmin, bmax);
      button_hovered = b.hovered;
      if (b.clicked) {
        f.actions.push_back(action::OpenDm{f.server.key, p.user_id});
        button_click = true;
      }
      // Puts the cursor back to the row's start, since placing the button moved it.
      ImGui::SetCursorScreenPos(at);
    }
    const ClickResponse r = click_sense(ImGui::GetID("participant"), min, max);

    ImDrawList* l = ImGui::GetWindowDrawList();
    // The fill also stays while this person's profile card is showing, so the card can be matched
    // to its row.
    if (hovered || f.lists.card_shows(f.server.key, p.user_id))
      fill_rect(l, ImVec2(left, min.y), max, kParticipantHover, 6 * k, "participant:fill");
    std::optional<ImTextureID> picture;
    if (auto t = member_avatar_texture(f.pictures, f.server, p.user_id)) picture = t->id;
    paint_avatar(l, p.user_id, name, speaking, ImVec2(min.x + 46 * k, cy), 11 * k, colour::kSidePanel, picture);
    if (speaking) note_rect("participant:speaking:" + p.user_id, ImVec2(min.x + 31 * k, cy - 15 * k),
                            ImVec2(min.x + 61 * k, cy + 15 * k), 0xffa94d);
    const TextStyle style{13.5f, Family::Proportional};
    draw_text(l, ImVec2(min.x + 64 * k, cy - measure_text(style, name).y / 2), style,
              speaking || hovered ? colour::kText : colour::kSecondaryText, name);

    float x = max.x - 10 * k;
    // Marks go from right to left, x being the right edge of the next one. Live is 34 wide and
    // advances by 40, an icon is 16 wide and advances by 20, which leaves gaps of 6 and 4.
    for (Mark m : participant_marks(p)) {
      if (m == Mark::Live) {
        fill_rect(l, ImVec2(x - 34 * k, cy - 8 * k), ImVec2(x, cy + 8 * k), colour::kRed, 4 * k, "participant:live");
        centred_text(l, ImVec2(x - 17 * k, cy), {10, Family::Bold}, 0xffffff, "LIVE");
        x -= 40 * k;
        continue;
      }
      const ImVec2 gmin(x - 16 * k, cy - 8 * k), gmax(x, cy + 8 * k);
      const ImU32 c = rgb(colour::kMutedText);
      if (m == Mark::Camera) icons::camera(l, gmin, gmax, c, false);
      if (m == Mark::Deafened) icons::headphones(l, gmin, gmax, c, true);
      if (m == Mark::Muted) icons::microphone(l, gmin, gmax, c, true);
      note_rect(m == Mark::Camera ? "participant:camera" : m == Mark::Deafened ? "participant:deafened" : "participant:muted",
                gmin, gmax, colour::kMutedText);
      x -= 20 * k;
    }
    if (button) {
      const auto [bmin, bmax] = *button;
      icons::chat_bubble(l, ImVec2(bmin.x + 3 * k, bmin.y + 3 * k), ImVec2(bmax.x - 3 * k, bmax.y - 3 * k),
                         rgb(button_hovered ? colour::kText : colour::kSecondaryText));
      note_rect("participant:message", bmin, bmax, 0);
      if (button_hovered) tooltip(fmt::format("Message {}", name));
    }
    // The flag keeps a click on the message button from also toggling the profile card.
    if (r.clicked && !button_click)
      f.lists.toggle_profile_card({f.server.key, p.user_id, ImVec2(left, min.y), max});
    // Called on every pass, with the secondary click as a flag, rather than only when that click
    // happens.
    participant_menu(f.lists.profile_card, r.secondary_clicked, f.s, f.server, p.user_id, ImVec2(left, min.y), max, f.actions);
  }
}

// A click on a text row selects the channel and leaves the call stage. A click on a voice row
// joins the call if needed and shows the stage, without changing the selected channel; its chat
// button does select it, without joining.
void channel_row(const Frame& f, const Channel& c, bool may_manage) {
  const float k = f.k;
  const std::string& key = f.server.key;
  const std::optional<std::int64_t> chosen = f.nav.selected_channel(key);
  const bool selected = chosen && *chosen == c.id;
  const bool voice = c.kind == ChannelKind::Voice;
  const bool in_call = f.s.voice && f.s.voice->server == key && f.s.voice->channel_id == c.id;
  const bool unread = f.server.unread.contains(c.id);
  const auto mit = f.server.mentions.find(c.id);
  const std::uint32_t mentions = mit == f.server.mentions.end() ? 0 : mit->second;
  const bool muted = f.s.is_muted(key, c.id);

  // ImGui takes an int here, so the upper half of the id is folded into the lower. The ids 5 and
  // 0x100000005 become 5 and 4, where a plain cast would make both 5.
  IdScope id(static_cast<int>(c.id ^ (c.id >> 32)));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 min = at, max(at.x + ImGui::GetContentRegionAvail().x - 8 * k, at.y + 32 * k);
  const ImVec2 vmin(min.x + 8 * k, min.y);
  // The flag keeps the row hovered while a widget is held down, for instance its own chat button.
  const bool hovered = ImGui::IsMouseHoveringRect(vmin, max) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const float cy = (min.y + max.y) / 2;
  // A voice channel's "Open chat" button goes in before the row, so that it
  // takes the clicks over it; it always senses them, painted or not.
  ClickResponse chat;
  // Moves left to clear the mention badge. That badge reaches to 29 units from the right edge, and
  // the shifted button ends at 46 - 13 = 33, leaving 4 between them.
  const ImVec2 bc(max.x - (mentions > 0 ? 46 : 16) * k, cy);
  const ImVec2 bmin(bc.x - 13 * k, bc.y - 13 * k), bmax(bc.x + 13 * k, bc.y + 13 * k);
  if (voice) {
    ImGui::SetCursorScreenPos(bmin);
    chat = click_sense(ImGui::GetID("open-chat"), bmin, bmax);
    ImGui::SetCursorScreenPos(at);
  }
  const ClickResponse r = click_sense(ImGui::GetID("row"), min, max);
  const bool active = channel_active(c.kind, selected, in_call, f.call_view.stage_open);
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (active)
    fill_rect(l, vmin, max, kActiveFill, 6 * k, "channel:active:" + c.name);
  else if (hovered)
    fill_rect(l, vmin, max, colour::kHoverFill, 6 * k, "channel:hover:" + c.name);
  const ImVec2 gmin(vmin.x + 8 * k, vmin.y + 7 * k), gmax(gmin.x + 18 * k, gmin.y + 18 * k);
  if (voice) {
    icons::sound_waves(l, gmin, gmax, rgb(in_call ? kInCallGreen : colour::kMutedText));
    note_rect("channel:glyph:" + c.name, gmin, gmax, in_call ? kInCallGreen : colour::kMutedText);
  } else {
    icons::text_channel(l, gmin, gmax, rgb(colour::kMutedText));
  }
  const TextStyle name_style{14.5f, unread ? Family::Bold : Family::Proportional};
  draw_text(l, ImVec2(vmin.x + 34 * k, cy - measure_text(name_style, c.name).y / 2), name_style,
            channel_name_colour(active, hovered, unread, muted), c.name);
  if (mentions > 0) {
    const ImVec2 bc(max.x - 18 * k, cy);
    fill_rect(l, ImVec2(bc.x - 11 * k, cy - 8 * k), ImVec2(bc.x + 11 * k, cy + 8 * k), colour::kRed, 8 * k,
              "channel:badge:" + c.name);
    centred_text(l, bc, {11, Family::Bold}, 0xffffff, std::to_string(mentions));
  }
  // The marker sits at the panel's left edge, outside the row's fill, and appears for mentions
  // even when the channel is not in the unread set.
  if (mentions > 0 || unread)
    fill_rect(l, ImVec2(vmin.x - 8 * k, cy - 4 * k), ImVec2(vmin.x - 4 * k, cy + 4 * k), colour::kText, 2 * k,
              "channel:pill:" + c.name);

  bool chat_clicked = false;
  if (voice) {
    if (chat.hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      tooltip("Open chat");
    }
    // Only the painting depends on this; an unread voice channel shows its chat button without the
    // pointer on it.
    if (hovered || unread) {
      if (chat.hovered) fill_rect(l, bmin, bmax, kActiveFill, 5 * k, "channel:open-chat-fill");
      const std::uint32_t ink = chat.hovered || unread ? colour::kText : colour::kSecondaryText;
      icons::chat_bubble(l, ImVec2(bmin.x + 5 * k, bmin.y + 5 * k), ImVec2(bmax.x - 5 * k, bmax.y - 5 * k), rgb(ink));
      note_rect("channel:open-chat:" + c.name, bmin, bmax, ink);
    }
    if (chat.clicked) {
      f.nav.select_channel(key, c.id);
      // The stage must close, or channel_active would not light a selected channel outside the
      // call.
      f.call_view.stage_open = false;
      chat_clicked = true;
    }
  }
  if (r.clicked && !chat_clicked) {
    if (!voice) {
      f.nav.select_channel(key, c.id);
      f.call_view.stage_open = false;
    } else {
      // While already in this call, a click just brings the stage back and sends no second join.
      if (!in_call) f.actions.push_back(action::JoinVoice{key, c.id});
      f.call_view.stage_open = true;
    }
  }
  channel_menu(f.dialogs.dialog, r.secondary_clicked, muted, key, c, may_manage, f.actions);
}

}  // namespace

// The half width is 7 plus 3.5 per character: "42" gives 14. The fixed 17.5 for "99+" follows the
// same rule with three characters, so the badge stops growing from 100 on.
BadgeShape bug_badge(std::uint64_t count) {
  if (count >= 100) return {"99+", 17.5f};
  const std::string text = std::to_string(count);
  return {text, 7 + 3.5f * static_cast<float>(text.size())};
}

// Keeps the highlight on what the main view shows. With a text channel selected and the stage
// open, the call's row is lit and the text row is not; once the stage closes, it is the other way
// round. The call's own channel stays lit when its chat is selected and the stage is closed.
bool channel_active(ChannelKind kind, bool selected, bool in_call, bool stage_open) {
  if (kind == ChannelKind::Voice && in_call) return selected || stage_open;
  return selected && !stage_open;
}

// Without the own member record the answer is no. Admins and the owner pass by rank; others need
// at least one held role whose lowest perms bit is set, so perms 5 passes and 6 does not.
bool may_manage_channels(const state::ServerState& server) {
  if (!server.me) return false;
  if (server.me->role == MemberRole::Admin || server.me->role == MemberRole::Owner) return true;
  for (const RoleDef& r : server.roles)
    if ((r.perms & 1) && std::find(server.me->roles.begin(), server.me->roles.end(), r.id) != server.me->roles.end())
      return true;
  return false;
}

// Muting dims a name only at rest: an active, hovered or unread channel keeps the full text colour
// even when muted.
std::uint32_t channel_name_colour(bool active, bool hovered, bool unread, bool muted) {
  if (active || hovered || unread) return colour::kText;
  return muted ? colour::kMutedText : colour::kSecondaryText;
}

// The order is the painting order from the right edge, so Live comes outermost. Deafened replaces
// Muted: someone sharing a screen, both deafened and muted, gets Live and Deafened, not three
// marks.
std::vector<Mark> participant_marks(const VoiceParticipant& p) {
  std::vector<Mark> out;
  auto has = [&](TrackKind kind) {
    return std::any_of(p.tracks.begin(), p.tracks.end(), [&](const TrackInfo& t) { return t.kind == kind; });
  };
  if (has(TrackKind::Screen)) out.push_back(Mark::Live);
  if (has(TrackKind::Camera)) out.push_back(Mark::Camera);
  if (p.self_deaf)
    out.push_back(Mark::Deafened);
  else if (p.self_mute)
    out.push_back(Mark::Muted);
  return out;
}

void channel_section_header(DialogState& dialogs, const state::ServerState& server, ChannelKind kind, bool may_manage) {
  const float k = fonts().scale();
  const bool voice = kind == ChannelKind::Voice;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 size = draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x + 16 * k, at.y + 4 * k), {11.5f, Family::Bold},
                                colour::kMutedText, voice ? "VOICE CHANNELS" : "TEXT CHANNELS");
  // Claims the header's space before the button is placed, so the rows below start at the same
  // height with or without the button.
  ImGui::Dummy(ImVec2(16 * k + size.x, size.y + 8 * k));
  if (may_manage) {
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // Right-aligned, 8 points in, centred on the header's row.
    const float row = size.y + 8 * k;
    // The 28 units are the button's 20 plus the margin of 8. A row 24 high puts it 2 below the top
    // at scale 1.
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - (8 + 20) * k, at.y + (row - 20 * k) / 2));
    {
      // Both sections draw a button with the same label, so each gets its own id scope.
      IdScope id(voice ? "add-voice" : "add-text");
      if (icons::add_channel_button("Create channel", false, 20 * k).clicked)
        dialogs.open_dialog(modal::CreateChannel{server.key, {}, voice ? ChannelKind::Voice : ChannelKind::Text});
    }
    // Undoes the jump to the button, so that the channel rows continue below the header at the
    // left.
    ImGui::SetCursorScreenPos(after);
  }
}

void channel_sidebar(NavState& nav, CallViewState& call_view, DialogState& dialogs, ListState& lists,
                     const PictureSource& pictures, const state::ServerState& server, std::vector<UiAction>& actions,
                     const state::SharedState& s) {
  const float k = fonts().scale();
  const Frame f{nav, call_view, dialogs, lists, pictures, server, s, actions, k};
  ImGui::Dummy(ImVec2(0, 8 * k));
  // The row is for the owner alone, and only where the server's info has bug reports switched on.
  if (server.me && server.me->role == MemberRole::Owner && server.info.bug_reports) bug_reports_row(f);
  const bool may_manage = may_manage_channels(server);
  // Two passes over the same list group the channels by kind and keep the server's order within
  // each group. A section header is drawn even when its group is empty, so a channel can still be
  // created there.
  for (ChannelKind kind : {ChannelKind::Text, ChannelKind::Voice}) {
    channel_section_header(dialogs, server, kind, may_manage);
    for (const Channel& c : server.channels) {
      if (c.kind != kind) continue;
      channel_row(f, c, may_manage);
      if (kind == ChannelKind::Voice) participant_rows(f, c);
    }
    ImGui::Dummy(ImVec2(0, 10 * k));
  }
}

}  // namespace tovra::app
