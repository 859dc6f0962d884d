/*
 * Draws the rows and lines that stand between or above messages, and builds the wording for some
 * of them. Most text goes through `text_item`, which paints at the cursor and then takes the
 * painted size in the layout, so pieces stack in call order. Shapes are painted from the cursor
 * position read beforehand, and a `Dummy` takes their space. The functions keep no state of their
 * own between frames except the single empty server record; the open blocked runs live in the set
 * passed in by the list.
 */
#include "app/chat/message_inserts.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/frame_context.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/ui/picture_lookups.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::chat {
using app::colour::kMutedText;
using app::colour::kSecondaryText;
using app::colour::kText;
using app::draw_text;
using app::Family;
using app::fonts;
using app::measure_text;
using app::rgb;

namespace {

// Plain colour numbers: `draw_text` takes them as they are, while direct `ImDrawList` calls need
// them put through `rgb()` first.
constexpr std::uint32_t kSwitch = 0xffad7a;
constexpr std::uint32_t kConnector = 0x3b322c;

// The message list sets the vertical item spacing to 0, so inside it these points are the whole
// gap.
void space(float points) { ImGui::Dummy(ImVec2(0, points * fonts().scale())); }

// A line of text as a layout item.
void text_item(app::TextStyle style, std::uint32_t colour, std::string_view text, float wrap = 0) {
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A `wrap` of 0 or less means one unwrapped line, however narrow the column is.
  if (wrap <= 0) {
    ImGui::Dummy(draw_text(l, at, style, colour, text));
    return;
  }
  const app::TextLayout layout = app::TextLayout::plain(std::string(text), {style, colour}, wrap);
  layout.paint(l, at);
  ImGui::Dummy(layout.size());
}

}  // namespace

std::string blocked_run_text(std::size_t run) {
  // 1 gives "1 blocked message", 3 gives "3 blocked messages", and 0 takes the plural too.
  return fmt::format("{} blocked message{}", run, run == 1 ? "" : "s");
}

void blocked_run_row(std::size_t run, bool expanded, std::int64_t first_id, std::set<std::int64_t>& revealed) {
  const float k = fonts().scale();
  ImGui::Dummy(ImVec2(22 * k, 0));
  ImGui::SameLine(0, 0);
  const app::TextStyle style{13, Family::Proportional};
  text_item(style, kMutedText, blocked_run_text(run));
  ImGui::SameLine();
  const std::string label = expanded ? "Hide" : "Show";
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = measure_text(style, label);
  // The id comes from the run's first message and not from the label, so the switch stays the same
  // item when "Show" turns into "Hide", and several runs in one list don't clash.
  const ImGuiID id = ImGui::GetID(fmt::format("blocked-run-{}", first_id).c_str());
  const app::ClickResponse r = app::click_sense(id, at, ImVec2(at.x + size.x, at.y + size.y));
  draw_text(ImGui::GetWindowDrawList(), at, style, kSwitch, label);
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (r.clicked) {
    // The rows of this frame stay as planned. The list mixes this set into its plan's fingerprint,
    // so the next frame makes a new plan with the run opened or closed.
    if (expanded)
      revealed.erase(first_id);
    else
      revealed.insert(first_id);
  }
}

std::string channel_intro_title(const Channel& c) {
  // A voice channel named Lounge gives "Lounge chat"; a channel of another kind named general
  // gives "Welcome to #general!".
  return c.kind == ChannelKind::Voice ? fmt::format("{} chat", c.name) : fmt::format("Welcome to #{}!", c.name);
}

std::string channel_intro_line(const Channel& c) {
  return c.kind == ChannelKind::Voice ? "Messages here stay with the voice channel \u2014 handy for links while you talk."
                                      : fmt::format("This is the start of the #{} channel.", c.name);
}

void channel_opening(const Channel& c) {
  const float k = fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + 32 * k, at.y + 32 * k);
  l->AddCircleFilled(centre, 32 * k, rgb(0x3a312b));
  // The two glyph boxes differ in size, 28 points (18 to 46) and 32 points (16 to 48), but both
  // are centred on 32, the middle of the circle.
  if (c.kind == ChannelKind::Voice)
    icons::chat_bubble(l, ImVec2(at.x + 18 * k, at.y + 18 * k), ImVec2(at.x + 46 * k, at.y + 46 * k), rgb(kText));
  else
    icons::text_channel(l, ImVec2(at.x + 16 * k, at.y + 16 * k), ImVec2(at.x + 48 * k, at.y + 48 * k), rgb(kText));
  ImGui::Dummy(ImVec2(64 * k, 64 * k));
  space(8);
  const float wrap = ImGui::GetContentRegionAvail().x;
  text_item({26, Family::Bold}, kText, channel_intro_title(c), wrap);
  // A topic of nothing but white space counts as none and leaves neither a line nor the gap after
  // it. The view points into `c.topic`, so no copy is made here.
  if (const std::string_view topic = text::trim_white_space(c.topic); !topic.empty()) {
    text_item({15, Family::Proportional}, kText, topic, wrap);
    space(2);
  }
  text_item(app::kBodyText, kSecondaryText, channel_intro_line(c), wrap);
}

void channel_start_block(const Channel& channel) {
  space(16);
  app::GroupScope group;
  channel_opening(channel);
}

// Opens no group itself; the list's row code wraps it in one and indents it to line up with the
// messages' avatars. `user` finds the picture, `name` is what is shown.
void dm_opening(const app::FrameContext& ctx, const state::ServerState& server, const std::string& user,
                const std::string& name) {
  const float k = fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  std::optional<ImTextureID> picture;
  // Without a texture `picture` stays empty and the avatar is painted from the user id and name
  // alone.
  if (auto t = app::member_avatar_texture(ctx, server, user)) picture = t->id;
  app::paint_avatar(ImGui::GetWindowDrawList(), user, name, false, ImVec2(at.x + 40 * k, at.y + 40 * k), 40 * k,
                    app::colour::kConversation, picture);
  ImGui::Dummy(ImVec2(80 * k, 80 * k));
  space(8);
  const float wrap = ImGui::GetContentRegionAvail().x;
  text_item({26, Family::Bold}, kText, name, wrap);
  text_item(app::kBodyText, kSecondaryText,
            fmt::format("This is the beginning of your direct message history with {}. Only the two of you can see it.",
                        name),
            wrap);
}

void loading_older_line() {
  const float k = fonts().scale();
  ImGui::Dummy(ImVec2(16 * k, 0));
  ImGui::SameLine(0, 0);
  text_item(app::kSmallText, kMutedText, "Loading older messages\u2026");
}

void reply_preview_line(const app::FrameContext& ctx, const state::ServerState& server, const ReplyPreview& preview) {
  const float k = fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  ImGui::Dummy(ImVec2(36 * k, 16 * k));
  ImGui::SameLine(0, 0);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // The line runs from the lower left up to 8 points and then right, an open path of three points.
  // Its foot at 22 lies 6 below the 16 points taken in the layout, so it reaches down towards the
  // message underneath.
  const ImVec2 points[] = {ImVec2(a.x + 2 * k, a.y + 22 * k), ImVec2(a.x + 2 * k, a.y + 8 * k),
                           ImVec2(a.x + 30 * k, a.y + 8 * k)};
  l->AddPolyline(points, 3, rgb(kConnector), 0, 2 * k);
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "reply:connector", ImVec2(a.x, a.y),
                           ImVec2(a.x + 30 * k, a.y + 16 * k), 0, kConnector, {}});
  ImGui::Dummy(ImVec2(30 * k, 16 * k));
  // Without a known author the text follows the connector directly. With one, a 16-point avatar
  // comes first, touching the connector's box.
  if (preview.author) {
    ImGui::SameLine(0, 0);
    const ImVec2 b = ImGui::GetCursorScreenPos();
    std::optional<ImTextureID> picture;
    if (auto t = app::member_avatar_texture(ctx, server, *preview.author)) picture = t->id;
    const ImVec2 c(b.x + 8 * k, b.y + 8 * k);
    l->AddCircleFilled(c, 8 * k, rgb(app::colour::kConversation));
    app::paint_avatar(l, *preview.author, server.display_name(*preview.author), false, c, 8 * k,
                      app::colour::kConversation, picture);
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "reply:avatar", b, ImVec2(b.x + 16 * k, b.y + 16 * k), 0, 0, {}});
    ImGui::Dummy(ImVec2(16 * k, 16 * k));
  }
  ImGui::SameLine();
  // No wrap width is passed, so a long preview is not broken to fit the column.
  text_item({12.5f, Family::Proportional}, kSecondaryText, preview.text);
}

// The returned reference stays good until the program ends, so callers may hold it where a real
// server's record would be used; being const, it can't be filled through it.
const state::ServerState& fallback_server() {
  static const state::ServerState empty("", "", "");  // made once, under the language's guard
  return empty;
}

}  // namespace tovra::chat
