/*
 * Draws one message row per call, anew on each frame. A stored row lays out its content first,
 * since only then is its height known, then tests the pointer against that area, fills the
 * background reserved beneath and floats the hover bar on top. What must outlast a frame (the
 * bar's last rectangle, the message being edited, the reaction popup's message) lives in the
 * conversation state, so a row can react to what was drawn a frame earlier. Clicks either change
 * that state or the composer directly, or queue a UiAction, as deleting, reacting, retrying and
 * discarding do. Rows of messages still being sent stack their text, thumbnails, progress and
 * failure in one indented column.
 */
#include "app/chat/message_rows.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/ui/composer_state.h"
#include "app/ui/conversation_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/composer_state.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/markdown_render.h"
#include "app/chat/message_body.h"
#include "app/chat/message_inserts.h"
#include "app/chat/message_rules.h"
#include "app/ui/picture_lookups.h"
#include "app/ui/reaction_popup.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::chat {
using app::Family;
using app::fonts;

namespace {

// Plain 0xRRGGBB values, which go through app::rgb before ImGui draws with them, because its
// packed colours order the channels differently. The tint is packed at once because it carries an
// alpha: 14 of 255, about 5 %.
constexpr std::uint32_t kMentionLine = 0xffa94d;
constexpr ImU32 kMentionTint = IM_COL32(0xff, 0xaa, 0x4d, 14);
constexpr std::uint32_t kActiveRow = 0x2a231f;
constexpr std::uint32_t kBarFill = 0x2f2823;
constexpr std::uint32_t kBarOutline = 0x3b322c;
constexpr std::uint32_t kOpenFill = 0x3a2a20;
constexpr std::uint32_t kOpenGlyph = 0xffb347;
constexpr std::uint32_t kHoverGlyph = 0xeee6df;
constexpr std::uint32_t kGlyph = 0xa8998c;

// A rectangle reserved in the draw list now, so that what is painted over
// it later in the frame stays in front of it; filled once the row's size is known.
class ReservedRect {
 public:
  // Reserves one quad: six indices and four vertices. PrimReserve has already grown the vertex
  // buffer, so the quad starts at Size - 4. That offset is kept instead of a pointer because the
  // buffer may move as the row adds more vertices. Left unfilled, the quad has no size and no
  // alpha and shows nothing.
  explicit ReservedRect(ImDrawList* l) : list_(l) {
    l->PrimReserve(6, 4);
    first_ = l->VtxBuffer.Size - 4;
    l->PrimRect(ImVec2(0, 0), ImVec2(0, 0), 0);
  }
  // Valid only in the frame that made the reservation, before the draw list is reset. The corners
  // run from the top-left by way of the top-right, the order in which PrimRect wrote them; the
  // indices already stored rely on it.
  void fill(ImVec2 min, ImVec2 max, ImU32 colour) {
    ImDrawVert* v = list_->VtxBuffer.Data + first_;
    v[0].pos = min;
    v[1].pos = ImVec2(max.x, min.y);
    v[2].pos = max;
    v[3].pos = ImVec2(min.x, max.y);
    for (int i = 0; i < 4; ++i) v[i].col = colour;
  }

 private:
  ImDrawList* list_;
  int first_;
};

// The left and top edges count as inside, the right and bottom ones do not, so a pointer on the
// border of two touching rows belongs to one of them. An empty or inverted rectangle contains
// nothing.
bool contains(ImVec2 min, ImVec2 max, ImVec2 p) { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }

// The pencil: a stroke from the lower-left quarter point to the upper-right
// one, 0.16 of the square wide, with a dot just beyond its lower-left end.
void pencil(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 colour) {
  const float s = max.x - min.x;
  // With a square of 20 at the origin the stroke runs from (5, 15) to (15, 5), 3.2 wide, and the
  // dot sits at (2.6, 17.4) with radius 1. The size is taken from the width alone, so the area has
  // to be square.
  const ImVec2 a(min.x + 0.25f * s, min.y + 0.75f * s), b(min.x + 0.75f * s, min.y + 0.25f * s);
  l->AddLine(a, b, colour, 0.16f * s);
  l->AddCircleFilled(ImVec2(a.x - 0.12f * s, a.y + 0.12f * s), 0.05f * s, colour);
}

// One 28-point square of the bar at `min`.
bool bar_button(BarButton kind, ImVec2 min, bool open, std::int64_t message) {
  const float k = fonts().scale();
  const ImVec2 max(min.x + kBarButton * k, min.y + kBarButton * k);
  // Indexed by the numeric value of BarButton, so the order here must follow the enum. The name is
  // also part of the button's ID and of its draw record, not just the tooltip.
  static constexpr const char* kNames[] = {"Add reaction", "Reply", "Edit", "Delete"};
  const char* name = kNames[static_cast<int>(kind)];
  const app::ClickResponse r =
      app::click_sense(ImGui::GetID(fmt::format("bar\x1f{}\x1f{}", name, message).c_str()), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  // Only the reaction button has an open state, and that look wins over the hovered one.
  const bool lit = kind == BarButton::AddReaction && open;
  if (lit)
    app::fill_rect(l, min, max, kOpenFill, 6 * k, "bar:open");
  else if (r.hovered)
    app::fill_rect(l, min, max, kBarFill, 6 * k, "bar:hovered");
  const ImU32 glyph = app::rgb(lit ? kOpenGlyph : r.hovered ? kHoverGlyph : kGlyph);
  // An inset of 5.6 points on each side leaves a glyph of 16.8 points in the 28-point square.
  const ImVec2 g_min(min.x + 5.6f * k, min.y + 5.6f * k), g_max(max.x - 5.6f * k, max.y - 5.6f * k);
  switch (kind) {
    case BarButton::AddReaction: icons::smiley(l, g_min, g_max, glyph); break;
    case BarButton::Reply: icons::reply_arrow(l, g_min, g_max, glyph); break;
    case BarButton::Edit: pencil(l, g_min, g_max, glyph); break;
    case BarButton::Delete: icons::waste_bin(l, g_min, g_max); break;
  }
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, std::string("bar:") + name, min, max, 0, 0, {}});
  // Above the bar: below the pointer it would cover the buttons beside.
  if (r.hovered) app::tooltip_above(name, min);
  // While a text field elsewhere (the popup's search) holds the toolkit's
  // active item, the press never reaches the button: a press and release
  // both on it count all the same.
  const ImGuiIO& io = ImGui::GetIO();
  // Testing the press position as well keeps a drag that began elsewhere and ends on the button
  // from counting. When the toolkit reports the click in the same frame, the two still make one
  // result.
  const bool released_here = ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                             contains(min, max, io.MouseClickedPos[ImGuiMouseButton_Left]) &&
                             contains(min, max, io.MousePos);
  return r.clicked || released_here;
}

}  // namespace

void message_row(const app::FrameContext& ctx, const ChatGroups& g, const state::SharedState& s,
                 const state::ServerState& server, const state::MessageList& history, const Message& message,
                 bool grouped, const ChatKey& key, const std::vector<std::string>& mention_names,
                 std::vector<app::UiAction>& actions) {
  const float k = fonts().scale();
  ConversationState& cs = g.conversation;
  const bool own = message.author == s.own_id;
  const std::string author_name = server.display_name(message.author);
  const bool mention = mentions_user(server, s.own_id, message);
  // Scopes the widget IDs inside the row to this message, so that the same widget in two rows does
  // not share its state.
  app::IdScope id(fmt::format("msg\x1f{}", message.id));

  ImDrawList* l = ImGui::GetWindowDrawList();
  ReservedRect background(l);
  // Measured before the gap, so the space above the message belongs to the row's background and
  // pointer area too.
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::Dummy(ImVec2(0, (grouped ? 1 : 10) * k));
  if (message.reply_to) {
    const ReplyText reply = reply_text(server, history, *message.reply_to);
    reply_preview_line(ctx, server, ReplyPreview{reply.text, reply.author});
  }
  // Read once before the body is drawn: pressing Edit in the bar further down takes effect on the
  // next frame.
  const bool editing = cs.editing && cs.editing->message == message.id;
  message_body({ctx, g, server, message, grouped, author_name, server.member(message.author), editing, actions,
                key.server, s.own_id, mention_names});
  ImGui::Dummy(ImVec2(0, 2 * k));
  const float bottom = ImGui::GetCursorScreenPos().y;

  // The row across the list area, clipped to what is visible of it.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImRect clip = w->InnerClipRect;
  // For a row scrolled wholly out of view the minimum ends up past the maximum; the pointer test
  // then fails, as it should.
  const ImVec2 row_min(std::max(w->InnerRect.Min.x, clip.Min.x), std::max(top, clip.Min.y));
  const ImVec2 row_max(std::min(w->InnerRect.Max.x, clip.Max.x), std::min(bottom, clip.Max.y));
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The flag keeps the list hovered while another item is active, such as the popup's search
  // field; without it no row would light up then.
  const bool list_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // Last frame's bar reaches above its row: the pointer on it belongs to that row.
  const bool bar_fresh = cs.bar_message && cs.bar_frame + 1 >= ctx.frame;
  // A bar drawn in frame 41 still counts in frame 42 but not in 43. The bar starts 10 points above
  // its own row, over the row before it; without this test, moving the pointer up onto the bar
  // would activate that other row and take the bar away.
  const bool on_bar = list_hovered && bar_fresh && contains(cs.bar_min, cs.bar_max, mouse);
  const bool popup_here = cs.reaction.message == message.id;
  // The open popup keeps its row active wherever the pointer is, so that row and the one under the
  // pointer can be active together.
  const bool active = (list_hovered && !on_bar && contains(row_min, row_max, mouse)) ||
                      (on_bar && *cs.bar_message == message.id) || popup_here;

  // The mention look wins over the active one: such a row keeps its tint under the pointer and
  // still gets the bar.
  if (mention) {
    background.fill(row_min, row_max, kMentionTint);
    // Centred one point in and two points wide, the line covers exactly the first two points of
    // the row.
    l->AddLine(ImVec2(row_min.x + 1 * k, row_min.y), ImVec2(row_min.x + 1 * k, row_max.y), app::rgb(kMentionLine),
               2 * k);
    if (app::DrawRecord::enabled()) {
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "row:mention", row_min, row_max, 0, 0xffaa4d, {}});
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "row:mention-line", row_min,
                             ImVec2(row_min.x + 2 * k, row_max.y), 0, kMentionLine, {}});
    }
  } else if (active) {
    background.fill(row_min, row_max, app::rgb(kActiveRow));
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "row:active", row_min, row_max, 0, kActiveRow, {}});
  }

  // A row being edited shows no bar, and no reaction popup either, since the popup is drawn from
  // inside this block.
  if (active && !editing) {
    const HoverBar bar = hover_bar(own, is_direct_message(server, message.channel_id), server);
    // Placed from the row's unclipped top, so the bar scrolls along with a row that is partly out
    // of view.
    const ImVec2 bar_max(w->InnerRect.Max.x - 16 * k, top - 10 * k + kBarHeight * k);
    const ImVec2 bar_min(bar_max.x - bar.width * k, top - 10 * k);
    // Stored for the pointer test of the next frame. This has to come after the test above, which
    // still needs the previous rectangle.
    cs.bar_message = message.id;
    cs.bar_frame = ctx.frame;
    cs.bar_min = bar_min;
    cs.bar_max = bar_max;
    // The bar floats over the rows: it leaves the layout cursor where it was.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    l->AddRectFilled(bar_min, bar_max, app::rgb(kBarFill), 6 * k);
    l->AddRect(bar_min, bar_max, app::rgb(kBarOutline), 6 * k, 0, 1 * k);
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "bar", bar_min, bar_max, 0, kBarFill, {}});
    // Buttons start 4 points in and advance by their size plus 2: with 28-point squares at 4, 34,
    // 64 and 94 points from the bar's left edge.
    float x = bar_min.x + 4 * k;
    const float y = (bar_min.y + bar_max.y - kBarButton * k) / 2;
    for (BarButton b : bar.buttons) {
      if (bar_button(b, ImVec2(x, y), popup_here, message.id)) {
        switch (b) {
          case BarButton::AddReaction:
            // The same button opens and closes. There is one popup per conversation, so opening it
            // here takes it away from any other message; the search is emptied and focused for the
            // new one.
            if (popup_here) {
              cs.reaction.message.reset();
            } else {
              cs.reaction.message = message.id;
              cs.reaction.picker.search.clear();
              cs.reaction.picker.focus_search = true;
            }
            break;
          case BarButton::Reply:
            g.composer.reply_to = ReplyTarget{message.id, author_name};
            break;
          // Starts from the message's present content and replaces an edit already open on another
          // message.
          case BarButton::Edit: cs.editing = EditSlot{message.id, message.content}; break;
          case BarButton::Delete: actions.push_back(app::action::DeleteMessage{key.server, message.id}); break;
        }
      }
      x += (kBarButton + 2) * k;
    }
    ImGui::SetCursorScreenPos(cursor);

    // Reads the state again instead of using popup_here, so a click on Add reaction shows or hides
    // the popup in this same frame.
    if (cs.reaction.message == message.id)
      reaction_popup(ctx, g.conversation, s, key, message, w->ID, bar_min, bar_max, actions);
  }
}

void reaction_popup(const app::FrameContext& ctx, ConversationState& conversation, const state::SharedState& s,
                    const ChatKey& key, const Message& message, ImGuiID list_id, ImVec2 bar_min, ImVec2 bar_max,
                    std::vector<app::UiAction>& actions) {
  const float k = fonts().scale();
  ConversationState& cs = conversation;
  // The list's ID keeps two lists showing the same message from sharing one popup window; the
  // leading ## marks the text as an ID only.
  const std::string name = fmt::format("##react\x1f{}\x1f{}", list_id, message.id);
  // The pivot (1, 0) makes the position that of the popup's top-right corner. It is set on every
  // frame so that the popup follows the bar while the list scrolls.
  ImGui::SetNextWindowPos(ImVec2(bar_max.x, bar_max.y + 4 * k), ImGuiCond_Always, ImVec2(1, 0));
  // Stays empty when the window's content is skipped; then no press counts as inside the popup.
  ImVec2 min(0, 0), max(0, 0);
  emoji_picker::Requests requests;
  {
    app::StyleVars padding(ImGuiStyleVar_WindowPadding,
                           ImVec2(app::kReactionPopupMargin * k, app::kReactionPopupMargin * k));
    app::StyleColours fill(ImGuiCol_WindowBg, app::rgb_vec(app::kReactionPopupFill));
    if (app::WindowScope popup(name.c_str(), nullptr,
                               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
        popup) {
      // Repeated on each frame, since a click in the window behind could otherwise raise it over
      // the popup.
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
      reaction_popup_body(cs.reaction, s, key.server, message, requests, server_emoji(ctx, key.server));
      min = ImGui::GetWindowPos();
      max = ImVec2(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
    }
  }
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "reaction:popup", min, max, 0, app::kReactionPopupFill, {}});
  // The picker only fills in requests; they become actions here, after its window has ended. The
  // emoji is moved out, so the request must not be read again.
  if (requests.react)
    actions.push_back(app::action::React{requests.react->server, requests.react->message,
                                         std::move(requests.react->emoji), requests.react->add});
  if (requests.apply_settings) actions.push_back(app::action::ApplySettings{std::move(*requests.apply_settings)});
  // A press outside both the popup and the bar closes it.
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  bool pressed = false;
  // Left, right and middle button alike, in the frame the button goes down.
  for (int b = 0; b < 3; ++b) pressed = pressed || ImGui::IsMouseClicked(b);
  // A press on the bar is left out because Add reaction handles it itself: closing here on the
  // press would make the button's release open the popup again.
  if (pressed && !contains(min, max, mouse) && !contains(bar_min, bar_max, mouse)) cs.reaction.message.reset();
}

void pending_thumbnails(const app::FrameContext& ctx, const state::PendingMessage& p) {
  const float k = fonts().scale();
  const float gap = 6 * k, cw = 120 * k, ch = 90 * k;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Never narrower than one cell, however little space is left. With 380 points, cells start at 0,
  // 126 and 252; a fourth at 378 would end at 498, so it wraps to the next line, 96 points down.
  const float column = std::max(cw, ImGui::GetContentRegionAvail().x);
  app::PictureSource src = ctx.pictures();
  ImDrawList* l = ImGui::GetWindowDrawList();
  float x = start.x, y = start.y;
  for (std::size_t i = 0; i < p.attachments.size(); ++i) {
    // The first cell of a line never wraps, whatever the width, so no line stays empty.
    if (x > start.x && x + cw > start.x + column) {
      x = start.x;
      y += ch + gap;
    }
    const ImVec2 min(x, y), max(x + cw, y + ch);
    const state::PendingAttachment& a = p.attachments[i];
    // The key joins the message's nonce with the attachment's index, so two attachments with the
    // same name keep separate cache entries, and the key stays the same from frame to frame.
    const images::ImageEntry& entry =
        src.cache.get(src.frame, fmt::format("pending:{}:{}", p.nonce, i), a.bytes, 400);
    if (auto tex = app::shown_texture(entry, src.time, src.repaint_after)) {
      const ImVec2 size = fit_inside(tex->size, ImVec2(cw, ch));
      const ImVec2 p_min(x + (cw - size.x) / 2, y + (ch - size.y) / 2);
      // The tint multiplies the picture: 0x99 is 153 of 255, or 0.6, applied to the alpha as well
      // as to the colours.
      l->AddImage(tex->id, p_min, ImVec2(p_min.x + size.x, p_min.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                  IM_COL32(0x99, 0x99, 0x99, 0x99));
      if (app::DrawRecord::enabled())
        app::DrawRecord::note({app::DrawnItem::Kind::Rect, "pending:thumbnail", p_min,
                               ImVec2(p_min.x + size.x, p_min.y + size.y), 0, 0x999999, a.name});
    } else {
      // Until a texture can be shown, or if none can, a filled cell with the file name in its
      // middle takes the picture's place.
      app::fill_rect(l, min, max, kPendingCellFill, 6 * k, "pending:cell");
      const app::TextStyle style{11, Family::Proportional};
      const ImVec2 t = app::measure_text(style, a.name);
      app::draw_text(l, ImVec2(x + (cw - t.x) / 2, y + (ch - t.y) / 2), style, app::colour::kMutedText, a.name);
    }
    x += cw + gap;
  }
  // Drawing straight into the draw list moves no layout cursor, so the height is claimed here: two
  // lines of cells take 96 + 90 = 186 points. With no attachments this would still claim one line,
  // which is why the caller checks first.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(0, y + ch - start.y));
}

void pending_status(const app::FrameContext& ctx, const std::string& status) {
  const float k = fonts().scale();
  const float h = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 centre(at.x + h / 2, at.y + h / 2);
  const double t = ImGui::GetTime();
  // Two points less than half the square, so that the 2-point stroke stays inside it.
  const float radius = h / 2 - 2 * k;
  ImVec2 points[12];
  for (int i = 0; i < 12; ++i) {
    // Twelve points 0.4 radians apart span 4.4 radians, about 252 degrees, so the polyline is an
    // open arc. At 4 radians a second it turns once in about 1.6 seconds.
    const double a = 4 * t + 0.4 * i;
    points[i] = ImVec2(centre.x + static_cast<float>(std::cos(a)) * radius,
                       centre.y + static_cast<float>(std::sin(a)) * radius);
  }
  l->AddPolyline(points, 12, app::rgb(app::colour::kMutedText), 0, 2 * k);
  ImGui::Dummy(ImVec2(h, h));
  ImGui::SameLine(0, 6 * k);
  const ImVec2 size = app::measure_text(app::kSmallText, status);
  // SameLine has set the horizontal place; only the vertical one is replaced, to centre the text
  // on the spinner.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (h - size.y) / 2));
  wrapped_text(status, app::kSmallText, app::colour::kMutedText);
  // The arc moves only when a frame is drawn, so another one is requested within 50 ms, even
  // without input.
  ctx.repaint_within(std::chrono::milliseconds(50));
}

// The failure must be set: it is dereferenced unchecked. The nonce tells the discard action which
// pending message is meant.
void pending_failure(const std::string& server_key, std::int64_t channel, const state::PendingMessage& p,
                     std::vector<app::UiAction>& actions) {
  const float k = fonts().scale();
  wrapped_text(fmt::format("Not sent: {}", *p.failure), app::kSmallText, app::colour::kRed);
  ImGui::Dummy(ImVec2(0, 2 * k));
  if (app::plain_button("Retry").clicked) retry_pending(server_key, channel, p, actions);
  ImGui::SameLine();
  if (app::plain_button("Discard").clicked)
    actions.push_back(app::action::DiscardPending{server_key, channel, p.nonce});
}

void pending_row(const app::FrameContext& ctx, const state::ServerState& server, const state::PendingMessage& p,
                 const ChatKey& key, const std::vector<std::string>& mention_names,
                 std::vector<app::UiAction>& actions) {
  const float k = fonts().scale();
  // The nonce keeps the Retry and Discard buttons of several failed messages apart.
  app::IdScope id(fmt::format("pending\x1f{}", p.nonce));
  // An empty item 62 points wide sets the indent. The group opened after it makes that the left
  // edge for every line that follows; without it the second line would fall back to the margin.
  ImGui::Dummy(ImVec2(62 * k, 0));
  ImGui::SameLine(0, 0);
  app::GroupScope group;
  // Each part is drawn only if present and independently of the others: a message of attachments
  // alone leaves no blank text line, and a failed one changes its text colour as well as gaining
  // the buttons.
  if (!p.text.empty())
    markdown::render_message(p.text, p.failure ? markdown::kFailedText : markdown::kPendingText, mention_names,
                             server_emoji(ctx, server.key), ctx.platform, actions);
  if (!p.attachments.empty()) pending_thumbnails(ctx, p);
  if (p.status) pending_status(ctx, *p.status);
  if (p.failure) pending_failure(key.server, key.channel, p, actions);
}

}  // namespace tovra::chat
