// The conversation area: the 48-point header, the message list (or
// "Loading…" before the first page) and the composer. Each frame it asks for
// the first page once per connection and tells the engine which
// conversation is on screen.
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/ui/conversation_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/chat/channel_view_rules.h"
#include "app/chat/composer.h"
#include "app/chat/composer_panel.h"
#include "app/ui/composer_state.h"
#include "app/call/conversation_header.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/fonts.h"
#include "app/chat/message_list.h"
#include "app/toolkit/theme.h"

namespace tovra::chat {

namespace colour = app::colour;

void channel_view(const ComposerInputs& in) {
  const float s = app::fonts().scale();
  const app::FrameContext& ctx = in.ctx;
  const ChatGroups& g = in.groups;
  const state::ServerState& server = in.server;
  const std::int64_t channel = in.conversation.channel;
  // The callers draw nothing for a conversation that is gone.
  const Channel* channel_record = nullptr;
  if (!in.conversation.direct_message)
    for (const Channel& ch : server.channels)
      if (ch.id == channel) channel_record = &ch;
  const Channel header = header_record(server, channel_record, in.conversation.other_user);

  // The first page once per connection; the engine told what is on screen.
  if (wants_first_page(g.conversation.history_requested, server, channel))
    in.actions.push_back(app::action::FetchHistory{server.key, channel, false});
  if (wants_view_mark(g.nav.viewed_channel, server, channel))
    in.actions.push_back(app::action::ViewChannel{server.key, channel});

  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float left = window->Pos.x, right = window->Pos.x + window->Size.x;
  const float old_work = window->WorkRect.Max.x, old_content = window->ContentRegionRect.Max.x;
  const auto inset_right = [&] { window->WorkRect.Max.x = window->ContentRegionRect.Max.x = right - 16 * s; };
  const auto restore_right = [&] {
    window->WorkRect.Max.x = old_work;
    window->ContentRegionRect.Max.x = old_content;
  };

  // The 48-point header with its line along the bottom to the panel's edges.
  const float header_h = 48 * s;
  // The window clips its content a few points inside its edges; the strip
  // and its line are the panel's, edge to edge.
  {
    app::DrawClipScope clip(list, ImVec2(left, at.y), ImVec2(right, at.y + header_h), false);
    app::fill_rect(list, ImVec2(left, at.y), ImVec2(right, at.y + header_h), colour::kConversation, 0, "chat-header");
  }
  ImGui::SetCursorScreenPos(ImVec2(left + 16 * s, at.y));
  inset_right();
  header_title({g.nav, ctx.pictures(), server, header, in.conversation.other_user, in.conversation.beside_stage},
               header_h);
  restore_right();
  // A filled row rather than a stroke: an anti-aliased 1-point stroke blurs
  // over two pixel rows at half strength and fades before the edges.
  {
    app::DrawClipScope clip(list, ImVec2(left, at.y), ImVec2(right, at.y + header_h), false);
    list->AddRectFilled(ImVec2(left, at.y + header_h - 1 * s), ImVec2(right, at.y + header_h),
                        app::rgb(colour::kHeaderLine));
  }
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "chat-header:line", ImVec2(left, at.y + header_h - 1 * s),
                           ImVec2(right, at.y + header_h), 0, colour::kHeaderLine, {}});

  // The message list takes what the composer (as high as last frame) leaves.
  ComposerState& c = g.composer;
  const float composer = c.composer_height > 0 ? c.composer_height : 60 * s;
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + header_h));
  const float list_height = std::max(1.0f, ImGui::GetContentRegionAvail().y - composer - 18 * s);
  const ImVec2 list_top = ImGui::GetCursorScreenPos();
  if (!server.find_view(channel)) {
    const app::TextStyle style = app::kBodyText;
    const ImVec2 t = app::measure_text(style, "Loading\u2026");
    app::draw_text(list, ImVec2(left + (right - left - t.x) / 2, list_top.y + (list_height - t.y) / 2), style,
                   colour::kMutedText, "Loading\u2026");
    ImGui::Dummy(ImVec2(0, list_height));
  } else {
    message_list(ctx, g, in.shared, server, channel, in.conversation.other_user, in.actions, ImVec2(0, list_height));
  }
  ImGui::SetCursorScreenPos(ImVec2(left + 16 * s, list_top.y + list_height + 4 * s));
  // The composer at the bottom, 16 points in from the sides.
  // Indented too, so the rows after the composer's first line (which start
  // again at the window's indent) keep the 16 points on the left.
  const float indent = left + 16 * s - (window->Pos.x + window->DC.Indent.x + window->DC.ColumnsOffset.x);
  app::IndentScope indented(indent);
  inset_right();
  const float top = ImGui::GetCursorScreenPos().y;
  composer_panel(in);
  c.composer_height = ImGui::GetCursorScreenPos().y - top;
  restore_right();
}

}  // namespace tovra::chat
