/*
 * Draws stored and pending messages as rows of ImGui items: a left margin, an avatar column, then
 * a group holding the texts. Text painted straight into the draw list leaves the ImGui cursor
 * where it was, so a Dummy of its size reserves the space. Both kinds of row send their text
 * through the same markdown renderer with the same emoji lookup, and hand it the caller's
 * `actions` list. Sizes in the rows are multiplied by the font scale `k`.
 */
#include "app/message_rows.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/draw.h"
#include "app/fonts.h"
#include "app/gif_grid.h"
#include "app/gif_picker.h"
#include "app/markdown_render.h"
#include "app/message_inserts.h"
#include "app/message_texts.h"
#include "app/picture_lookups.h"
#include "app/text_layout.h"
#include "app/theme.h"
#include "app/widgets.h"

namespace tovra::chat {
using app::Family;
using app::fonts;

namespace {


// Wrapped text from the cursor to the right edge, as a layout item.
void wrapped(std::string_view text, app::TextStyle style, std::uint32_t colour) {
  // At least 1, so that a window with no width left still gives the layout a positive wrap width.
  const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const app::TextLayout layout = app::TextLayout::plain(std::string(text), {style, colour}, wrap);
  layout.paint(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos());
  // The record takes the same cursor position as the paint above, so it has to come before the
  // Dummy, which moves the cursor.
  if (app::DrawRecord::enabled()) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    app::DrawRecord::note({app::DrawnItem::Kind::Text, std::string(text), at,
                           ImVec2(at.x + layout.size().x, at.y + layout.size().y), style.size, colour,
                           std::string(app::family_name(style.family))});
  }
  ImGui::Dummy(ImVec2(layout.size().x, std::max(layout.size().y, 1.0f)));
}

// Custom emoji of the message's server, from its picture cache.
emoji::TextureLookup emoji_lookup(app::App& app, const state::ServerState& server) {
  // Holds references to `app` and `server`, so the lookup mustn't outlive either; the rows use it
  // up within the call that makes it.
  return [&app, &server](const std::string& id) -> std::optional<ImTextureID> {
    if (auto t = app::image_texture(app, server.key, id)) return t->id;
    return std::nullopt;
  };
}

// Picks the first that applies: the neutral colour for an author who isn't a member, the member's
// own colour cut to its low 24 bits, then the role's colour. A plain member without a colour ends
// up with the same neutral one as a non-member.
std::uint32_t author_colour(const state::ServerState& server, const std::string& author) {
  const Member* m = server.member(author);
  if (!m) return 0xeee6df;
  if (auto c = server.member_color(author)) return *c & 0xffffff;
  switch (m->role) {
    case MemberRole::Owner: return 0xf5b041;
    case MemberRole::Admin: return 0xec8f63;
    default: return 0xeee6df;
  }
}

}  // namespace

void message_row(app::App& app, const state::SharedState&, const state::ServerState& server,
                 const state::MessageList& history, const Message& message, bool grouped, const ChatKey&,
                 const std::vector<std::string>& mention_names, std::vector<app::UiAction>& actions) {
  const float k = fonts().scale();
  // ImGui takes an int, so the upper half of the id is mixed into the lower: 4294967301 (2^32 + 5)
  // gives 5 ^ 1 = 4, where a plain cast would give the same 5 as message 5.
  ImGui::PushID(static_cast<int>(message.id ^ (message.id >> 32)));
  if (message.reply_to) {
    ReplyPreview preview;
    if (const Message* replied = history.find(*message.reply_to)) {
      preview.text = server.display_name(replied->author) + "  " + one_line_snippet(replied->content, 80);
      preview.author = replied->author;
    } else {
      // `author` stays empty here, as there is no message to take it from.
      preview.text = "Original message was deleted or is older";
    }
    reply_preview_line(app, server, preview);
  }
  ImGui::Dummy(ImVec2(16 * k, 0));
  ImGui::SameLine(0, 0);
  const ImVec2 cell = ImGui::GetCursorScreenPos();
  // A grouped row keeps the 40-wide column, so its text lines up with the row above; just the
  // height shrinks to 18.
  ImGui::Dummy(ImVec2(40 * k, grouped ? 18 * k : 40 * k));
  if (!grouped) {
    std::optional<ImTextureID> picture;
    if (auto t = app::member_avatar_texture(app, server, message.author)) picture = t->id;
    app::paint_avatar(ImGui::GetWindowDrawList(), message.author, server.display_name(message.author), false,
                      ImVec2(cell.x + 20 * k, cell.y + 20 * k), 20 * k, app::colour::kConversation, picture);
  }
  ImGui::SameLine(0, 6 * k);
  // The group keeps the name, the text, the GIFs and the edited mark on one left edge; without it
  // the items after the first would start at the window's margin.
  ImGui::BeginGroup();
  if (!grouped) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* l = ImGui::GetWindowDrawList();
    const app::TextStyle name_style{14.5f, Family::Bold};
    const ImVec2 name = app::draw_text(l, at, name_style, author_colour(server, message.author),
                                       server.display_name(message.author));
    const app::TextStyle time_style{11.5f, Family::Proportional};
    const ImVec2 time_size = app::measure_text(time_style, "0");
    // Sets the time's bottom edge 1 scaled unit above the name's: with a name 20 high and a time
    // 15 high at scale 1, the time starts 4 below the name's top.
    app::draw_text(l, ImVec2(at.x + name.x + 8 * k, at.y + name.y - time_size.y - 1 * k), time_style,
                   app::colour::kMutedText, message_time_text(message.created_at));
    ImGui::Dummy(ImVec2(0, name.y));
  }
  // A message that is one GIF link shows only the animation; any other
  // text shows, then each GIF link's animation under it.
  const auto gifs = message_gif_links(message.content, gif_picker_state(app).fetcher.settings());
  if (!message.content.empty() && !gif_only(message.content, gifs))
    markdown::render_message(message.content, markdown::kStoredText, mention_names, emoji_lookup(app, server), actions);
  for (std::size_t i = 0; i < gifs.size(); ++i) {
    // The index keeps the ImGui ids apart when one message holds the same link twice.
    ImGui::PushID(static_cast<int>(i));
    gif_embed(app, gifs[i]);
    ImGui::PopID();
  }
  if (message.edited_at) wrapped("(edited)", {10.5f, Family::Proportional}, app::colour::kMutedText);
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 2 * k));
  ImGui::PopID();
}

void pending_row(app::App& app, const state::ServerState& server, const state::PendingMessage& p,
                 const std::vector<std::string>& mention_names, std::vector<app::UiAction>& actions) {
  const float k = fonts().scale();
  // 62 is the stored row's 16 margin, 40 avatar column and 6 gap, so pending text starts where
  // stored text does.
  ImGui::Dummy(ImVec2(62 * k, 0));
  ImGui::SameLine(0, 0);
  ImGui::BeginGroup();
  if (!p.text.empty())
    markdown::render_message(p.text, p.failure ? markdown::kFailedText : markdown::kPendingText, mention_names,
                             emoji_lookup(app, server), actions);
  // Status and failure are tested separately, so a message that has both shows two lines.
  if (p.status) wrapped(*p.status, app::kSmallText, app::colour::kMutedText);
  if (p.failure) wrapped(fmt::format("Not sent: {}", *p.failure), app::kSmallText, app::colour::kRed);
  ImGui::EndGroup();
}

}  // namespace tovra::chat
