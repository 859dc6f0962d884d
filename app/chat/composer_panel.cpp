/*
 * Draws the composer from a copy of the stored draft and writes the copy back only when the frame
 * changed it. Inside the box the steps depend on their order: a GIF command empties the draft
 * before suggestions are looked up, and the suggestions take their keys and edit the draft before
 * the input row gets either. The suggestion index, the picker flags and the time of the last
 * typing signal live in ComposerState and carry over from frame to frame.
 */
#include "app/chat/composer_panel.h"

#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/ui/drafts.h"
#include "app/ui/frame_context.h"
#include "app/chat/composer_rules.h"
#include "app/ui/composer_state.h"
#include "app/ui/composer_widgets.h"
#include "app/toolkit/draw.h"
#include "app/text/emoji_suggest.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/mentions.h"
#include "app/text/suggestion_box.h"
#include "app/base/text_case.h"
#include "app/text/text_editor.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/typing_line.h"
#include "proto/text.h"

namespace tovra::chat {
namespace {

using app::rgb;
namespace colour = app::colour;
using namespace std::chrono_literals;

float pt() { return app::fonts().scale(); }

// A box drawn behind what `body` adds: the content width shrinks by the
// margins, and the fill is laid under it once its height is known.
template <typename Body>
void framed_box(std::uint32_t fill, std::optional<std::uint32_t> stroke, float rounding, float margin_x,
                float margin_y, std::string_view role, Body&& body) {
  const float s = pt();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* list = window->DrawList;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  // A splitter of its own: boxes nest (the suggestion box in the composer's).
  ImDrawListSplitter splitter;
  // The body draws into channel 1 and the fill later goes into channel 0; the merge puts channel 0
  // first, so the fill ends up behind the text although it is drawn last.
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  const float old_work = window->WorkRect.Max.x, old_content = window->ContentRegionRect.Max.x;
  // Both right edges move in, so that content sized to the available width stops at the margin.
  // They belong to the window and not to this box, so they are put back before anything else is
  // laid out.
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = right - margin_x * s;
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin_x * s, start.y + margin_y * s));
  {
    app::GroupScope group;
    body();
  }
  // The group has to be closed by now: only then is the last item's rectangle the bounding box of
  // the whole body.
  const float bottom = ImGui::GetItemRectMax().y + margin_y * s;
  window->WorkRect.Max.x = old_work;
  window->ContentRegionRect.Max.x = old_content;
  splitter.SetCurrentChannel(list, 0);
  app::fill_rect(list, start, ImVec2(right, bottom), fill, rounding * s, role);
  if (stroke) list->AddRect(start, ImVec2(right, bottom), rgb(*stroke), rounding * s, 0, 1 * s);
  splitter.Merge(list);
  // The body left the cursor inside the margins. One item over the full box makes the layout, and
  // an enclosing box's group, count the margins too.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(right - start.x, bottom - start.y));
}

void open_gif_picker(ComposerState& c, std::string query) {
  c.emoji_picker_open = false;
  c.gif_picker_open = true;
  c.gif_query = std::move(query);
  c.gif_query_changed = true;
}

}  // namespace

bool typing_signal_due(std::optional<std::chrono::steady_clock::time_point> last_sent,
                       std::chrono::steady_clock::time_point now) {
  return !last_sent || now - *last_sent > kTypingSignalEvery;
}

void composer_box(const ComposerInputs& in, std::string& draft) {
  const app::FrameContext& ctx = in.ctx;
  const ChatGroups& g = in.groups;
  ComposerState& c = g.composer;
  const ChatKey key{in.conversation.server_key, in.conversation.channel};
  const float s = pt();

  // Queued images; a removal waits until the whole row is drawn.
  auto& queues = g.drafts.attachments;
  if (auto it = queues.find(key); it != queues.end() && !it->second.empty()) {
    ImGui::Dummy(ImVec2(0, 4 * s));
    const auto removed = attachment_tiles(it->second, ctx.pictures());
    ImGui::Dummy(ImVec2(0, 4 * s));
    // The index is checked against the queue before the erase. An emptied queue loses its map
    // entry as well, after which `it` is invalid and is not used again.
    if (removed && *removed < it->second.size()) {
      it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(*removed));
      if (it->second.empty()) queues.erase(it);
    }
  }
  reply_bar(c.reply_to);
  const ImGuiID id = composer_id(key);

  // "/gif " and "/giphy" switch to the picker as soon as they are typed; a
  // bare "/gif" waits (it may become "/gifts"); sending it opens the picker.
  if (draft != "/gif")
    if (auto query = parse_gif_command(draft)) {
      // The command's text moves into the picker's query. With the draft now empty, composer_panel
      // sees a change, erases the stored draft and sends no typing signal.
      open_gif_picker(c, std::move(*query));
      draft.clear();
    }
  // With the picker closed, a search that still holds a query is reset, so it is not carried into
  // the next opening.
  if (!c.gif_picker_open && c.gif_picker && c.gif_picker->search.query) giphy::reset_search(c.gif_picker->search);

  // Suggestions: mentions, else emoji.
  std::vector<Suggestion> rows = mention_suggestions(in.server, draft);
  if (rows.empty()) rows = emoji::suggestions(in.server, draft, in.shared.settings.emoji_tone);
  if (rows.empty()) {
    c.suggestion_index = 0;
  } else {
    // The list can shrink between frames as the user types: index 4 with 3 rows left becomes 2.
    c.suggestion_index = std::min(c.suggestion_index, rows.size() - 1);
    std::optional<std::size_t> chosen;
    // Taken through the key gate before the input reads keys, so an Enter
    // that picks never sends; with a modifier held (Shift+Enter's line
    // break) the keys stay the input's.
    const ImGuiIO& io = ImGui::GetIO();
    const bool plain = !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
    if (plain && app::text_editor_focused(id)) chosen = suggestion_keys(ctx.keys, c.suggestion_index, rows.size());
    const auto typed = emoji_query(draft);
    // The first row stands for the whole list, since mentions and emoji are not mixed; a row
    // without a glyph is a mention.
    const std::string header = (!rows.front().glyph.has_value() || !typed)
                                   ? std::string("MENTION")
                                   : "EMOJI MATCHING :" + app::upper_case(typed->query);
    const app::PictureSource pictures = ctx.pictures();
    framed_box(colour::kHoverFill, colour::kLine, 8, 6, 6, "composer:suggestions", [&] {
      const auto clicked = suggestion_popup(header, rows, c.suggestion_index,
                                            {&in.server, &pictures, custom_emoji_texture(ctx, key.server)});
      // A click replaces a row picked by key in the same frame.
      if (clicked) chosen = clicked;
    });
    if (chosen && *chosen < rows.size()) {
      if (rows[*chosen].glyph)
        apply_emoji_suggestion(draft, rows[*chosen].insert);
      else
        apply_mention(draft, rows[*chosen].insert);
      c.suggestion_index = 0;
      // The draft was changed outside the editor, so the caret is set again, in code points, to
      // its end, and the focus goes back to the editor so that typing can go on.
      app::set_text_editor_caret(id, text::count_code_points(draft));
      app::focus_text_editor(id);
    }
    ImGui::Dummy(ImVec2(0, 4 * s));
  }
  composer_input_row(in, draft, id);
}

void composer_panel(const ComposerInputs& in) {
  const app::FrameContext& ctx = in.ctx;
  const ChatGroups& g = in.groups;
  ComposerState& c = g.composer;
  const ChatKey key{in.conversation.server_key, in.conversation.channel};
  const std::optional<std::string>& dm_with = in.conversation.other_user;
  if (in.conversation.direct_message && dm_with && in.shared.blocked.count(*dm_with) != 0) {
    framed_box(colour::kHoverFill, std::nullopt, 8, 14, 12, "composer:blocked",
               [&] { blocked_notice(*dm_with, in.actions); });
    return;
  }
  // The typing line keeps its 22 points even when nobody types.
  if (typing_strip(in.server, key.channel, in.shared.own_id, ctx.now())) ctx.repaint_within(50ms);
  // A missing entry and an empty draft mean the same here; the erase below keeps to that by not
  // storing an empty text.
  const auto stored = c.drafts.find(key);
  const std::string before = stored == c.drafts.end() ? std::string() : stored->second;
  std::string draft = before;
  framed_box(colour::kHoverFill, std::nullopt, 8, 12, 6, "composer:box", [&] { composer_box(in, draft); });
  if (draft == before) return;
  if (!draft.empty()) {
    const auto now = ctx.now();
    // The time is noted together with the signal, so further edits within the interval are stored
    // but send nothing.
    if (typing_signal_due(c.last_typing, now)) {
      c.last_typing = now;
      in.actions.push_back(app::action::Typing{key.server, key.channel});
    }
  }
  if (draft.empty())
    c.drafts.erase(key);
  else
    c.drafts[key] = std::move(draft);
}

}  // namespace tovra::chat
