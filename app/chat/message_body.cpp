/*
 * Draws one stored message inside its list row. `message_body` takes the gutter with the avatar or
 * the hover time, then opens a group in which `message_content` stacks the author line, the text
 * or the edit box, the animations, the attachments and the reactions. Sizes are written in points
 * and multiplied by the font scale `k`. Text and shapes painted straight into the draw list don't
 * move the layout cursor, so such parts are followed or preceded by a `Dummy` that takes their
 * space. Edits and reactions leave as entries in `c.actions`; the edit slot in the conversation
 * state carries the typed text between frames.
 */
#include "app/chat/message_body.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/ui/conversation_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/chat/attachment_image.h"
#include "app/ui/composer_state.h"
#include "app/chat/composer.h"
#include "app/toolkit/draw.h"
#include "app/chat/editor_emoji.h"
#include "app/text/emoji_label.h"
#include "app/toolkit/fonts.h"
#include "app/chat/gif_picker.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/markdown_render.h"
#include "app/chat/message_list.h"
#include "app/chat/message_rules.h"
#include "app/base/message_texts.h"
#include "app/ui/picture_lookups.h"
#include "app/text/text_editor.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::chat {
using app::Family;
using app::fonts;

namespace {

// The visible part of the list area across its full width, from `top` to `bottom`.
bool pointer_in_strip(float top, float bottom) {
  // The sides come from the window and not from the content column, so pointing anywhere along the
  // line counts. Cutting the strip to the clip rectangle keeps a line that is scrolled out of
  // sight from answering; its strip then has its edges crossed and contains no point. The hover
  // flag keeps the answer steady while some item is held with the mouse.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImRect clip = w->InnerClipRect;
  const ImRect strip(ImVec2(std::max(w->InnerRect.Min.x, clip.Min.x), std::max(top, clip.Min.y)),
                     ImVec2(std::min(w->InnerRect.Max.x, clip.Max.x), std::min(bottom, clip.Max.y)));
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && strip.Contains(ImGui::GetIO().MousePos);
}

}  // namespace

void wrapped_text(std::string_view text, app::TextStyle style, std::uint32_t colour) {
  // A column squeezed to nothing still gives the layout a positive wrap width.
  const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const app::TextLayout layout = app::TextLayout::plain(std::string(text), {style, colour}, wrap);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  layout.paint(ImGui::GetWindowDrawList(), at);
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Text, std::string(text), at,
                           ImVec2(at.x + layout.size().x, at.y + layout.size().y), style.size, colour,
                           std::string(app::family_name(style.family))});
  // Empty text still takes an item one pixel high.
  ImGui::Dummy(ImVec2(layout.size().x, std::max(layout.size().y, 1.0f)));
}

emoji::TextureLookup server_emoji(const app::FrameContext& ctx, const std::string& server_key) {
  // The lookup holds `ctx` by reference and the key as a copy, so it must not be kept beyond the
  // frame whose context it was made with.
  return [&ctx, server_key](const std::string& id) -> std::optional<ImTextureID> {
    if (auto t = app::image_texture(ctx, server_key, id)) return t->id;
    return std::nullopt;
  };
}

void message_body(const BodyContext& c) {
  const float k = fonts().scale();
  ImGui::Dummy(ImVec2(16 * k, 0));
  ImGui::SameLine(0, 0);
  const ImVec2 cell = ImGui::GetCursorScreenPos();
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (!c.grouped) {
    ImGui::Dummy(ImVec2(40 * k, 40 * k));
    std::optional<ImTextureID> picture;
    if (auto t = app::member_avatar_texture(c.ctx, c.server, c.message.author)) picture = t->id;
    app::paint_avatar(l, c.message.author, c.author_name, false, ImVec2(cell.x + 20 * k, cell.y + 20 * k), 20 * k,
                      app::colour::kConversation, picture);
  } else {
    // The gutter is taken whether or not the time shows, so moving the pointer over the list never
    // shifts a row. The time is centred in this 40 x 18 box: at scale 1 a text 26 wide starts 7
    // from its left edge.
    ImGui::Dummy(ImVec2(40 * k, 18 * k));
    // Only the first line of a continued message shows its time.
    if (pointer_in_strip(cell.y, cell.y + 22 * k)) {
      const app::TextStyle style{10.5f, Family::Proportional};
      const std::string time = short_time_text(c.message.created_at);
      const ImVec2 t = app::measure_text(style, time);
      app::draw_text(l, ImVec2(cell.x + (40 * k - t.x) / 2, cell.y + (18 * k - t.y) / 2), style,
                     app::colour::kMutedText, time);
    }
  }
  ImGui::SameLine(0, 6 * k);
  // The group makes the lines that follow start at the content column; without it the second one
  // would go back to the row's left edge.
  app::GroupScope group;
  message_content(c);
}

void author_line(const BodyContext& c) {
  const float k = fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 name =
      app::draw_text(l, at, {14.5f, Family::Bold}, author_colour(c.server, c.message.author), c.author_name);
  const app::TextStyle time_style{11.5f, Family::Proportional};
  // Any digit serves here, as just the height is used. The time's lower edge ends 1 point above
  // the name's: at scale 1, with a name 18 high and a time 14 high, it is drawn 3 below the name's
  // top.
  const ImVec2 time_size = app::measure_text(time_style, "0");
  app::draw_text(l, ImVec2(at.x + name.x + 8 * k, at.y + name.y - time_size.y - 1 * k), time_style,
                 app::colour::kMutedText, message_time_text(c.message.created_at));
  ImGui::Dummy(ImVec2(0, name.y));
}

void message_content(const BodyContext& c) {
  const float k = fonts().scale();
  if (!c.grouped) author_line(c);
  // Editing replaces the text, the animations and "(edited)"; attachments and reactions below are
  // drawn either way.
  if (c.editing) {
    edit_box(c);
  } else {
    // A message that is one GIF link shows only the animation; any other
    // text shows, then each GIF link's animation under it.
    const std::vector<std::string> links =
        message_gif_links(c.message.content, gif_picker_state(c.ctx, c.groups.composer).fetcher.settings());
    // With two links, or one link among other words, the text is shown as well as the animations.
    if (!c.message.content.empty() && !gif_only(c.message.content, links))
      markdown::render_message(c.message.content, markdown::kStoredText, c.mention_names,
                               server_emoji(c.ctx, c.server_key), c.ctx.platform, c.actions);
    for (std::size_t i = 0; i < links.size(); ++i) {
      // The index in the id keeps the same link posted twice in one message from sharing one ImGui
      // id.
      app::IdScope id(static_cast<int>(i));
      gif_embed(c.ctx, c.groups.composer, links[i]);
    }
    if (c.message.edited_at) wrapped_text("(edited)", {10.5f, Family::Proportional}, app::colour::kMutedText);
  }
  if (!c.message.attachments.empty()) {
    ImGui::Dummy(ImVec2(0, 4 * k));
    attachment_strip(c.ctx, c.groups.dialog_state, c.server_key, c.message.attachments);
  }
  if (!c.message.reactions.empty()) {
    ImGui::Dummy(ImVec2(0, 4 * k));
    reaction_row(c);
  }
}

void edit_box(const BodyContext& c) {
  const float k = fonts().scale();
  // A reference into the conversation state: typing, the focus flag and the final reset all change
  // the stored slot, which is how the edit lives on to the next frame.
  std::optional<EditSlot>& slot = c.groups.conversation.editing;
  if (!slot || slot->message != c.message.id) return;
  // Escape wins over an Enter of the same frame; the editor never sees it.
  // A dialog or the image viewer over the conversation keeps its Escape.
  const bool covered = c.groups.dialog_state.dialog.has_value() || c.groups.dialog_state.open_image.has_value();
  const bool escape = !covered && c.ctx.keys.take(ImGuiKey_Escape);
  // The id contains the message id, so the editor's caret and focus belong to this message's edit
  // and not to an earlier one.
  const ImGuiID id = ImGui::GetID(fmt::format("edit\x1f{}", c.message.id).c_str());
  // The caret starts after the text, in characters.
  if (!slot->caret_placed) {
    // The caret counts code points, not bytes: "é!" in UTF-8 is three bytes but puts the caret at
    // 2. `caret_placed` limits this to one frame, or the caret would jump to the end while the
    // user types.
    app::set_text_editor_caret(id, text::to_code_points(slot->text).size());
    slot->caret_placed = true;
  }
  // Message text with emoji as pictures, as the composer edits it.
  app::TextEditorOptions options;
  options.keys = &c.ctx.keys;
  options.style = {kEmojiTextSize, Family::Proportional};
  options.runs = message_editor_runs();
  const app::TextEditorResponse r = app::text_editor(id, slot->text, options);
  paint_editor_emoji(ImGui::GetWindowDrawList(), r, slot->text, custom_emoji_texture(c.ctx, c.server_key),
                     "edit:emoji");
  // Focus is asked for when the box lacked it both in this frame and in the last one. The frame in
  // which the box loses it asks for nothing; the next one asks again.
  if (!r.focused && !slot->was_focused) app::focus_text_editor(id);
  slot->was_focused = r.focused;
  wrapped_text(kEditHint, {11, Family::Proportional}, app::colour::kMutedText);
  ImGui::Dummy(ImVec2(0, 2 * k));
  // Runs after the editor, so `slot->text` already holds this frame's typing when it is compared
  // with the stored content.
  const EditOutcome outcome = edit_keys(escape, r.submitted, slot->text, c.message.content);
  if (outcome.send)
    c.actions.push_back(app::action::EditMessage{c.server_key, c.message.channel_id, c.message.id, *outcome.send});
  // The reset destroys the text and the flags, so nothing may read `slot->` after this.
  if (outcome.end) slot.reset();
}

void attachment_strip(const app::FrameContext& ctx, app::DialogState& dialog_state, const std::string& server_key,
                      const std::vector<Attachment>& attachments) {
  const float k = fonts().scale();
  const float gap = 6 * k;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float column = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  float x = start.x, y = start.y, line = 0;
  for (const Attachment& a : attachments) {
    // `attachment_box` works in points, so the column is divided by the scale going in and the box
    // multiplied by it coming out.
    const ImVec2 box = attachment_box(a.width, a.height, column / k);
    const float w = box.x * k;
    // The first test keeps a box wider than the column on its own line instead of wrapping
    // endlessly before it. With a column of 400 at scale 1 and two boxes of 200, the second would
    // span 206 to 406 and so moves down by the tallest box of the line plus 6.
    if (x > start.x && x + w > start.x + column) {
      x = start.x;
      y += line + gap;
      line = 0;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    {
      app::IdScope id(a.id);
      attachment_image(ctx, dialog_state, server_key, a, column);
    }
    x += w + gap;
    line = std::max(line, box.y * k);
  }
  // The boxes were placed by hand, so the cursor stands wherever the last one left it. Going back
  // to the line's start and taking the tallest height keeps the reactions clear of a tall box that
  // is followed by a short one.
  ImGui::SetCursorScreenPos(ImVec2(start.x, y));
  ImGui::Dummy(ImVec2(0, line));
}

void reaction_row(const BodyContext& c) {
  const float k = fonts().scale();
  const float gap = 6 * k;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float column = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const emoji::TextureLookup lookup = server_emoji(c.ctx, c.server_key);
  float x = start.x, y = start.y;
  for (const Reaction& r : c.message.reactions) {
    // The chip width is used as it comes, already in pixels, while `kChipHeight` is in points and
    // needs `k`.
    const float w = emoji::reaction_chip_width(r.users.size());
    if (x > start.x && x + w > start.x + column) {
      x = start.x;
      y += emoji::kChipHeight * k + gap;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // Decides both the chip's look and what a click asks for.
    const bool mine = reacted(r, c.own_id);
    const app::ClickResponse chip = emoji::reaction_chip(r.emoji, r.users.size(), mine, lookup);
    if (chip.hovered && app::tooltip_allowed()) {
      const std::string hover = reaction_hover_text(c.server, r);
      {
        app::TooltipScope tip;
        emoji::rich_label(hover, {13, Family::Proportional}, app::colour::kText, 280 * k, lookup);
      }
      if (app::DrawRecord::enabled())
        app::DrawRecord::note({app::DrawnItem::Kind::Tooltip, hover, ImGui::GetIO().MousePos,
                               ImGui::GetIO().MousePos, 13, app::colour::kText, {}});
    }
    // The last field is the state wanted after the click: false when the own reaction is there,
    // true when it is not. The chip itself isn't changed here; it follows the message's reactions.
    if (chip.clicked) c.actions.push_back(app::action::React{c.server_key, c.message.id, r.emoji, !mine});
    x += w + gap;
  }
  ImGui::SetCursorScreenPos(ImVec2(start.x, y));
  // Chips share one height, so the last line needs no tallest value as the attachments do.
  ImGui::Dummy(ImVec2(0, emoji::kChipHeight * k));
}

}  // namespace tovra::chat
