/*
 * Paints a conversation's header from both ends: a pen moves right past the glyph or avatar and
 * the name, while the button is set against the right edge. The topic gets what is left between
 * them. Clicks on the buttons change the navigation state directly. The last functions measure the
 * space for the call header, choose its wide or narrow form and then draw it.
 */
#include "app/call/conversation_header.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::chat {
using app::Family;
using app::fonts;

// A direct conversation takes over only the channel's id, so its topic stays empty and none is
// shown. Without a channel the id keeps its default.
Channel header_record(const state::ServerState& server, const Channel* channel,
                      const std::optional<std::string>& dm_with) {
  if (dm_with) {
    Channel c;
    if (channel) c.id = channel->id;
    c.name = fmt::format("@{}", server.display_name(*dm_with));
    return c;
  }
  return channel ? *channel : Channel{};
}

// The place beside the stage is tested first, so a direct conversation shown there still gets its
// close button. Elsewhere it gets none.
HeaderButtonChoice header_button(bool beside_stage, bool direct_message, bool member_list_shown) {
  if (beside_stage) return {HeaderButton::CloseChat, "Close chat"};
  if (direct_message) return {};
  return {HeaderButton::MemberList, member_list_shown ? "Hide member list" : "Show member list"};
}

bool header_shows_topic(const Channel& record, bool beside_stage) { return !record.topic.empty() && !beside_stage; }

// Unlike stage::fit_one_line, gives an empty string when not even one character fits with the
// ellipsis. A negative width is therefore allowed and cuts everything.
std::string truncate_to_width(std::string_view text, app::TextStyle style, float width) {
  if (app::measure_text(style, text).x <= width) return std::string(text);
  const std::u32string chars = text::to_code_points(text);
  // The longest prefix that fits with the ellipsis, by halving.
  std::size_t lo = 0, hi = chars.size();
  auto prefix = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) text::append_utf8(out, chars[i]);
    return out + "\u2026";
  };
  while (lo < hi) {
    // Rounded up so that the range shrinks on each pass: lo 0 and hi 1 try 1, not 0 again.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (app::measure_text(style, prefix(mid)).x <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo == 0 ? std::string() : prefix(lo);
}

float header_buttons(const HeaderInputs& in, float right, float centre_y) {
  const float k = fonts().scale();
  const HeaderButtonChoice choice =
      header_button(in.beside_stage, in.dm_with.has_value(), in.nav.member_list_shown);
  if (choice.button == HeaderButton::None) return right;
  const float size = (choice.button == HeaderButton::CloseChat ? 28 : 30) * k;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // Moves the cursor to place the button; it is put back below, because header_title claims its
  // row from the original position.
  ImGui::SetCursorScreenPos(ImVec2(right - size, centre_y - size / 2));
  if (choice.button == HeaderButton::CloseChat) {
    if (icons::close_button(choice.tooltip, false, size).clicked) in.nav.chat_beside_stage = false;
  } else {
    const bool shown = in.nav.member_list_shown;
    if (icons::members_button(choice.tooltip, shown, size).clicked) in.nav.member_list_shown = !shown;
  }
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "header:" + choice.tooltip, ImVec2(right - size, centre_y - size / 2),
                           ImVec2(right, centre_y + size / 2), 0, 0, {}});
  ImGui::SetCursorScreenPos(cursor);
  return right - size;
}

void header_title(const HeaderInputs& in, float height) {
  const float k = fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  const float cy = at.y + height / 2;
  const float gap = 8 * k;
  float x = at.x;
  const app::TextStyle name_style{15.5f, Family::Bold};
  if (!in.dm_with) {
    const ImVec2 cell(x, cy - 10 * k);
    const ImU32 glyph = app::rgb(app::colour::kMutedText);
    if (in.record.kind == ChannelKind::Voice)
      icons::chat_bubble(l, cell, ImVec2(cell.x + 20 * k, cell.y + 20 * k), glyph);
    else
      icons::text_channel(l, cell, ImVec2(cell.x + 20 * k, cell.y + 20 * k), glyph);
    x += 20 * k + gap;
    const ImVec2 t = app::measure_text(name_style, in.record.name);
    app::draw_text(l, ImVec2(x, cy - t.y / 2), name_style, app::colour::kText, in.record.name);
    x += t.x;
  } else {
    const std::string& user = *in.dm_with;
    const std::string name = in.server.display_name(user);
    std::optional<ImTextureID> picture;
    if (auto tex = app::member_avatar_texture(in.pictures, in.server, user)) picture = tex->id;
    // The avatar's cell is 26 points wide: a radius of 12 around a centre at 13 leaves one point
    // on each side. Without a texture `picture` stays empty.
    app::paint_avatar(l, user, name, false, ImVec2(x + 13 * k, cy), 12 * k, app::colour::kConversation, picture);
    x += 26 * k + gap;
    const ImVec2 t = app::measure_text(name_style, name);
    app::draw_text(l, ImVec2(x, cy - t.y / 2), name_style, app::colour::kText, name);
    x += t.x;
    // The member may be unknown to the server, so the pointer is tested before `online` is read.
    if (const Member* m = in.server.member(user); m && m->online) {
      const ImVec2 dot(x + 10 * k, cy);
      // A disc in the background colour under the lamp leaves a ring of 2 points round it.
      l->AddCircleFilled(dot, 6 * k, app::rgb(app::colour::kConversation));
      l->AddCircleFilled(dot, 4 * k, app::rgb(icons::kLampGreen));
      if (app::DrawRecord::enabled())
        app::DrawRecord::note({app::DrawnItem::Kind::Rect, "header:presence", ImVec2(dot.x - 6 * k, dot.y - 6 * k),
                               ImVec2(dot.x + 6 * k, dot.y + 6 * k), 0, icons::kLampGreen, {}});
      x = dot.x + 6 * k;
    }
  }
  // Comes before the topic, whose width depends on the left edge returned here.
  const float buttons_left = header_buttons(in, right, cy);
  if (header_shows_topic(in.record, in.beside_stage)) {
    x += gap;
    app::fill_rect(l, ImVec2(x, cy - 11 * k), ImVec2(x + 1 * k, cy + 11 * k), app::colour::kLine, 0,
                   "header:separator");
    x += 1 * k + gap;
    const app::TextStyle topic_style{13, Family::Proportional};
    // With the button's left edge at 700, a gap of 8 and the pen at 400, the topic gets 292
    // pixels. A long name can make this negative, which leaves no topic text.
    const std::string topic = truncate_to_width(in.record.topic, topic_style, buttons_left - gap - x);
    if (!topic.empty()) {
      const ImVec2 t = app::measure_text(topic_style, topic);
      app::draw_text(l, ImVec2(x, cy - t.y / 2), topic_style, app::colour::kSecondaryText, topic);
    }
  }
  // The paintings above claim no layout space, so this reserves the whole row, at least one pixel
  // wide.
  ImGui::Dummy(ImVec2(std::max(1.0f, right - at.x), height));
}

}  // namespace tovra::chat

namespace tovra::stage {

bool header_is_wide(float width_pt) { return width_pt > kWideHeader; }

void call_header_layout(CallHeader& header) {
  // Pixels are divided by the scale to get points: 1200 pixels at scale 1.5 are 800 points, so
  // narrow. Exactly 820 is narrow too. Must be set before call_header reads it for the badge.
  header.wide = header_is_wide(ImGui::GetContentRegionAvail().x / app::fonts().scale());
  app::GroupScope group;
  call_header(header);
}

}  // namespace tovra::stage
