/*
 * Lays out the home view: its left column, and a central area showing either the open conversation
 * or the friends page. On the friends page the header writes the chosen tab and the content reads
 * it, with tabs 0 to 3 filtering one list of relations and tab 4 being the add-friend search. Tab
 * and search text live in the navigation state, while relation changes leave as actions. Filtering
 * and wording sit in functions that draw nothing.
 */
#include "app/side/friends_page.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/chat/composer.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/side/side_panels.h"
#include "app/base/text_case.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kTabFill = 0x3a312b;
constexpr std::uint32_t kGreen = 0x6cc070;
constexpr std::uint32_t kAddFill = 0x248046;

// Indexed by tab number, so the order must match the labels in friends_header and the cases in
// tab_relations.
const char* const kTitles[] = {"ONLINE", "ALL FRIENDS", "PENDING", "BLOCKED"};
constexpr const char* kNoFriends =
    "No friends yet. Add someone you share a server with: click Add Friend, or right-click them in a member list.";

// A tab button at the cursor, vertically centred in `height`; its response
// and rectangle.
struct Tab {
  ClickResponse r;
  ImVec2 min, max;
};
// The label doubles as the ImGui id, so two tabs in one window need different labels. Text 16
// points high gives a button of 24, which in a height of 48 starts 12 points down.
Tab tab_button(const char* label, std::uint32_t text_colour, std::optional<std::uint32_t> fill, float height) {
  const float k = fonts().scale();
  const ImVec2 t = measure_text(kButtonText, label);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = t.y + 8 * k;
  const ImVec2 min(at.x, at.y + (height - h) / 2), max(at.x + t.x + 16 * k, min.y + h);
  ImGui::SetCursorScreenPos(min);
  const ClickResponse r = click_sense(ImGui::GetID(label), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (fill) fill_rect(l, min, max, *fill, 4 * k, std::string("friends:tab:") + label);
  draw_text(l, ImVec2(min.x + 8 * k, min.y + 4 * k), kButtonText, text_colour, label);
  ImGui::SameLine(0, 0);
  // Puts the cursor at the button's right edge but back at the original top, so the next tab
  // centres itself from the same line.
  ImGui::SetCursorScreenPos(ImVec2(max.x, at.y));
  return {r, min, max};
}

void space(float points) { ImGui::Dummy(ImVec2(0, points * fonts().scale())); }

void friends_home(const FrameContext& ctx, NavState& nav, const state::SharedState& s, std::vector<UiAction>& actions) {
  // Leaving a conversation: the engine forgets it was on screen, once.
  if (nav.viewed_channel) actions.push_back(action::ClearView{});
  // Fetched once, so the header's badge and the rows below are based on the same relations.
  const std::vector<RelationEntry> relations = s.relations_list();
  const std::vector<KnownPerson>& people = ctx.known_people(s);
  const ColumnRect area = column_rect();
  // The header comes first because the value it returns is the body's top edge, and because a tab
  // clicked there is then already the one the body shows.
  const float top = column_header("friends-header", area, colour::kConversation,
                                  [&] { friends_header(nav.friends_tab, incoming_count(relations)); });
  in_panel({"friends-body", ImVec2(area.min.x, top), area.max, colour::kConversation, 24, 16},
           [&] { friends_content(people, nav.friends_tab, nav.friend_search, ctx.pictures(), s, actions, relations); });
}

}  // namespace

std::size_t incoming_count(const std::vector<RelationEntry>& relations) {
  return static_cast<std::size_t>(std::count_if(relations.begin(), relations.end(),
                                                [](const RelationEntry& r) { return r.second == RelationKind::Incoming; }));
}

std::vector<RelationEntry> tab_relations(const std::vector<RelationEntry>& relations,
                                         const std::vector<KnownPerson>& people, std::uint8_t tab) {
  std::vector<RelationEntry> out;
  for (const RelationEntry& r : relations) {
    bool keep = false;
    switch (tab) {
      case 0:
        // A relation carries no presence, so it is looked up in `people`; a friend missing there
        // counts as offline.
        keep = r.second == RelationKind::Friend &&
               std::any_of(people.begin(), people.end(),
                           [&](const KnownPerson& p) { return p.user_id == r.first && p.online; });
        break;
      case 1: keep = r.second == RelationKind::Friend; break;
      case 2: keep = r.second == RelationKind::Incoming || r.second == RelationKind::Outgoing; break;
      case 3: keep = r.second == RelationKind::Blocked; break;
      // Any other tab, including the search at 4, keeps nothing.
      default: break;
    }
    if (keep) out.push_back(r);
  }
  return out;
}

std::string tab_heading(std::uint8_t tab, std::size_t count) {
  // Clamped so that a tab above 3 cannot read past the titles. Tab 2 with three entries gives
  // "PENDING — 3".
  return fmt::format("{} — {}", kTitles[std::min<std::uint8_t>(tab, 3)], count);
}

std::string tab_empty_text(std::uint8_t tab, bool any_friend) {
  switch (tab) {
    // An empty online tab has two meanings, friends who are all offline or no friends at all, and
    // only here does `any_friend` matter.
    case 0: return any_friend ? "None of your friends are online right now." : kNoFriends;
    case 1: return kNoFriends;
    case 2: return "There are no pending friend requests.";
    default: return "You haven't blocked anyone.";
  }
}

std::vector<KnownPerson> friend_search_matches(const std::vector<KnownPerson>& people, std::string_view query) {
  // Trimming and lower-casing make " An " match "Joanna". A query of only white space becomes
  // empty and matches everyone.
  const std::string q = lower_case(text::trim_white_space(query));
  std::vector<KnownPerson> out;
  for (const KnownPerson& p : people)
    if (q.empty() || lower_case(p.name).find(q) != std::string::npos) out.push_back(p);
  return out;
}

void friends_header(std::uint8_t& tab, std::size_t incoming) {
  const float k = fonts().scale();
  const float height = ImGui::GetContentRegionAvail().y;
  ImDrawList* l = ImGui::GetWindowDrawList();
  ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 glyph(at.x, at.y + (height - 22 * k) / 2);
  icons::people(l, glyph, ImVec2(glyph.x + 22 * k, glyph.y + 22 * k), rgb(colour::kMutedText));
  const TextStyle title{15.5f, Family::Bold};
  const ImVec2 t = measure_text(title, "Friends");
  draw_text(l, ImVec2(glyph.x + 22 * k + 8 * k, at.y + (height - t.y) / 2), title, colour::kText, "Friends");
  ImGui::SetCursorScreenPos(ImVec2(glyph.x + 30 * k + t.x + 12 * k, at.y));
  const char* const labels[] = {"Online", "All", "Pending", "Blocked"};
  for (std::uint8_t i = 0; i < 4; ++i) {
    // Taken before the click is handled, so a newly chosen tab gets its fill on the next frame.
    const bool current = tab == i;
    const Tab b = tab_button(labels[i], current ? colour::kText : colour::kSecondaryText,
                             current ? std::optional(kTabFill) : std::nullopt, height);
    if (b.r.clicked) tab = i;
    if (i == 2 && incoming > 0) {
      // The badge's centre sits 8 points right of "Pending", level with it.
      const ImVec2 c(b.max.x + 8 * k, (b.min.y + b.max.y) / 2);
      l->AddCircleFilled(c, 8 * k, rgb(colour::kRed), 24);
      if (DrawRecord::enabled())
        DrawRecord::note({DrawnItem::Kind::Rect, "friends:pending-badge", ImVec2(c.x - 8 * k, c.y - 8 * k),
                          ImVec2(c.x + 8 * k, c.y + 8 * k), 0, colour::kRed, {}});
      const std::string n = capped_count(incoming);
      const TextStyle style{10.5f, Family::Bold};
      const ImVec2 size = measure_text(style, n);
      draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, 0xffffff, n);
      // The badge reaches 16 points past the tab. The cursor goes to 14 and the common 4-point gap
      // below makes it 18, leaving 2 points before the next tab.
      ImGui::SetCursorScreenPos(ImVec2(b.max.x + 14 * k, at.y));
    }
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x + 4 * k, at.y));
  }
  // This button works the other way round: filled while another tab is open, plain green text once
  // it is the current one.
  const bool add = tab == 4;
  const Tab b = tab_button("Add Friend", add ? kGreen : 0xffffff, add ? std::nullopt : std::optional(kAddFill), height);
  if (b.r.clicked) tab = 4;
  // The tabs moved the cursor by hand; going back and adding one item of full height gives the
  // header a definite height.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(1, height));
}

// `tab` is written as well as read: the button under an empty friends list switches to the search.
// `people` supplies both presence and the search results.
void friends_content(const std::vector<KnownPerson>& people, std::uint8_t& tab, std::string& search,
                     const PictureSource& pictures, const state::SharedState& s, std::vector<UiAction>& actions, const std::vector<RelationEntry>& relations) {
  const float k = fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (tab == 4) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(draw_text(l, at, {14, Family::Bold}, colour::kText, "ADD FRIEND"));
    at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(draw_text(l, at, kBodyText, colour::kSecondaryText,
                           "You can add anyone you share a server with. Search by their name."));
    space(8);
    {
      StyleVars padding(ImGuiStyleVar_FramePadding, ImVec2(12 * k, 10 * k));
      ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
      const Fonts::Pick font = fonts().pick({15, Family::Proportional});
      const float keep = font.font->Scale;
      // The input field draws with the font's own size, so Scale is changed for it: a 20-pixel
      // font wanted at 15 gets 0.75. It must be set before the font is pushed, and restored
      // afterwards because other text shares the font.
      font.font->Scale = font.pixel_size / font.font->FontSize;
      {
        FontScope search_font(font.font);
        ImGui::InputTextWithHint("##friend-search", "Type a name", &search);
      }
      font.font->Scale = keep;
    }
    space(10);
    // Runs after the input field, so the results already follow a letter typed in this frame.
    const std::vector<KnownPerson> matches = friend_search_matches(people, search);
    if (matches.empty()) {
      at = ImGui::GetCursorScreenPos();
      ImGui::Dummy(draw_text(l, at, kBodyText, colour::kMutedText, "Nobody by that name in your servers."));
      return;
    }
    // The results scroll in a child of their own, which keeps the search field in place above
    // them.
    ChildScope results("friend-search-results", ImVec2(0, 0));
    add_friend_rows(matches, s, pictures, actions);
    return;
  }
  const std::vector<RelationEntry> shown = tab_relations(relations, people, tab);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(l, at, {11.5f, Family::Bold}, colour::kMutedText, tab_heading(tab, shown.size())));
  space(8);
  if (!shown.empty()) {
    ChildScope rows("friend-rows", ImVec2(0, 0));
    friend_rows(shown, people, s, pictures, actions);
    return;
  }
  space(40);
  // Looks at all relations, not the filtered ones, since `shown` is empty here whether or not
  // offline friends exist.
  const bool any_friend = std::any_of(relations.begin(), relations.end(),
                                      [](const RelationEntry& r) { return r.second == RelationKind::Friend; });
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(l, p, kBodyText, colour::kSecondaryText, tab_empty_text(tab, any_friend)));
  // Only the two friend tabs offer the button. The search page appears on the next frame, as its
  // branch above has already been passed.
  if (tab <= 1 && primary_button("Add Friend").add().clicked) tab = 4;
}

// The server pointer in `conversation` must be valid when one is given. If that server no longer
// lists the conversation, the loop finds nothing and the friends page is drawn instead.
void home_central(const HomeConversation& conversation, const FrameContext& ctx, const chat::ChatGroups& chat,
                  const state::SharedState& s, std::vector<UiAction>& actions) {
  if (conversation) {
    const state::ServerState& server = *conversation->first;
    for (const Dm& d : server.dms)
      if (d.id == conversation->second) {
        const chat::Conversation c{server.key, d.id, server.display_name(d.with), true, d.with};
        chat::channel_view({ctx, chat, s, server, c, actions});
        return;
      }
  }
  friends_home(ctx, chat.nav, s, actions);
}

void home_left_column(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                      Drafts& drafts, const state::SharedState& s, std::vector<UiAction>& actions) {
  const ColumnRect c = column_rect();
  // Drawn before the list because its return value is the list's lower edge, just as the header's
  // is the upper one.
  const float bottom = column_bottom_panels(ctx, nav, call_view, dialog_state, drafts, s, actions, c);
  const float top = column_header("dm-header", c, colour::kSidePanel, [] {
    const float height = ImGui::GetContentRegionAvail().y;
    const TextStyle style{15.5f, Family::Bold};
    const ImVec2 t = measure_text(style, "Direct Messages");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (height - t.y) / 2), style, colour::kText,
              "Direct Messages");
    ImGui::Dummy(ImVec2(t.x, height));
  });
  in_panel({"home-list", ImVec2(c.min.x, top), ImVec2(c.max.x, bottom), colour::kSidePanel, 0, 0, true},
           [&] { dm_home_list(nav, ctx.pictures(), s, actions); });
}

}  // namespace tovra::app
