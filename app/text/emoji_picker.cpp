/*
 * Runs the emoji picker one frame at a time and turns a choice or a new tone into a settings
 * request. show draws the search row and optional tones, builds the sections from the search text,
 * lets body draw them, then draws the footer, which has to come last because body finds the
 * hovered entry. The EmojiPicker carries the search text, the open tone row and a pending jump
 * between calls; a clicked tab sets the jump before the grid is drawn, so the grid scrolls in the
 * same frame. Settings are edited on a copy and requested only if the copy differs.
 */
#include "app/text/emoji_picker.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/toolkit/draw.h"
#include "app/text/emoji_suggest.h"
#include "app/toolkit/imgui_scope.h"
#include "app/base/text_case.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::emoji_picker {
namespace {

constexpr float kWidth = 420;
constexpr float kScrollHeight = 330;
// Equals kColumns * kCell (9 * 40 = 360); a change to either needs a change here, or the grid no
// longer fits its scroll area.
constexpr float kGridWidth = 360;
constexpr int kColumns = 9;
constexpr float kCell = 40;   // one grid slot
constexpr float kCellInset = 5;  // the picture inside it
constexpr float kTab = 32;
// Three full rows of the grid: 3 * 9 = 27.
constexpr std::size_t kRecentCap = 27;
constexpr std::uint32_t kSlotFill = 0x2a231f;

// The tab icons of the nine built-in groups, in index order.
constexpr std::string_view kGroupIcons[] = {"😀", "👋", "🦝", "🍔", "⚽", "🚗", "💡", "❤️", "🏁"};
constexpr std::string_view kFrequentlyUsed = "Frequently used";

// Strips every colon at both ends but none inside: ":smile:" gives "smile", and ":::" gives an
// empty string, which callers treat as no search.
std::string_view trim_colons(std::string_view s) {
  while (!s.empty() && s.front() == ':') s.remove_prefix(1);
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return s;
}

// Rank of an item for a query: 0 a shortcode equals it, 1 one starts with
// it, 2 a word of the name starts with it, 3 a shortcode or the name
// contains it; none otherwise.
std::optional<int> rank_of(const emoji::Item& item, const std::string& query) {
  // Each test runs over all shortcodes before a weaker one is tried, so an exact match on a later
  // shortcode beats a prefix match on an earlier one. The query must be lower case and not empty;
  // an empty one would be a prefix of everything.
  for (const auto& s : item.s)
    if (s == query) return 0;
  for (const auto& s : item.s)
    if (s.starts_with(query)) return 1;
  const std::string name = app::lower_case(item.n);
  std::size_t from = 0;
  while (from <= name.size()) {
    // The last word has no space after it, so its end is clamped to the name's length. For "red
    // heart" the words span 0 to 3 and 4 to 9; then `from` becomes 10, past the length of 9, and
    // the loop ends. A query holding a space can't match here, but may still match the whole name
    // below.
    const std::size_t space = std::min(name.find(' ', from), name.size());
    if (std::string_view(name).substr(from, space - from).starts_with(query)) return 2;
    from = space + 1;
  }
  for (const auto& s : item.s)
    if (s.find(query) != std::string::npos) return 3;
  if (name.find(query) != std::string::npos) return 3;
  return std::nullopt;
}

void paint_entry(ImDrawList* l, ImVec2 min, float side, const emoji::EmojiGlyph& glyph,
                 const emoji::TextureLookup& lookup, const emoji::EmojiIndex& ix) {
  emoji::draw_emoji(l, min, ImVec2(min.x + side, min.y + side), glyph, lookup, ix);
}

// A square button showing an emoji; true when clicked.
bool emoji_button(const char* id, const std::string& text, float side, float inset, bool selected,
                  const emoji::EmojiIndex& ix) {
  // Read before the button is added, since adding an item moves the cursor.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + side, min.y + side);
  if (selected) app::fill_rect(l, min, max, kSlotFill, 6, "tone-selected");
  else if (ImGui::IsItemHovered()) app::fill_rect(l, min, max, app::colour::kHoverFill, 6, "hover");
  // Text without an atlas cell leaves the button blank but still clickable.
  if (auto cell = emoji::atlas_cell(ix, text))
    emoji::draw_emoji(l, ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset),
                      emoji::AtlasGlyph{*cell}, {}, ix);
  return clicked;
}

}  // namespace

std::string tone_sample(std::uint8_t tone) {
  std::string s = "👏";
  // The five skin-tone modifiers are consecutive code points, so tone 1 appends U+1F3FB and tone 5
  // U+1F3FF. Tone 0 and values above 5 leave the plain hands.
  if (tone >= 1 && tone <= 5) text::append_utf8(s, char32_t(0x1f3fb + tone - 1));
  return s;
}

// Each entry's text is the token handed back when it is chosen, while the label is the name
// between colons, used for searching and in the footer. A null server gives an empty list.
std::vector<emoji::PickerEntry> custom_entries(const state::ServerState* server) {
  std::vector<emoji::PickerEntry> out;
  if (!server) return out;
  for (const auto& e : server->info.emojis)
    out.push_back({emoji::custom_token(e.name, e.id, e.animated), ":" + e.name + ":",
                   emoji::CustomGlyph{e.name, e.id, e.animated}});
  return out;
}

// Only the label is lower-cased here, so the query must already be lower case. An empty query
// keeps every entry.
std::vector<emoji::PickerEntry> filter_custom(std::span<const emoji::PickerEntry> custom, std::string_view query) {
  std::vector<emoji::PickerEntry> out;
  for (const auto& e : custom)
    if (app::lower_case(e.label).find(query) != std::string::npos) out.push_back(e);
  return out;
}

std::vector<PickerSection> sections(const emoji::EmojiIndex& ix, std::string_view search,
                                    std::span<const emoji::PickerEntry> custom, std::string_view server_name,
                                    const Settings& settings) {
  // Clamped because the stored value may lie above the last tone, 5.
  const std::uint8_t tone = std::min<std::uint8_t>(settings.emoji_tone, 5);
  const std::string_view trimmed = text::trim_white_space(search);
  const std::string query = app::lower_case(trim_colons(trimmed));
  std::vector<PickerSection> out;
  if (!query.empty()) {
    // The title keeps the typed case and colons: " :Smile: " searches for "smile" but is shown as
    // ":Smile:". Matching custom emoji go ahead of all built-in ones, whatever their rank.
    PickerSection results{fmt::format("Results for \u201c{}\u201d", trimmed), filter_custom(custom, query)};
    std::vector<std::pair<int, emoji::PickerEntry>> ranked;
    for (const auto& g : ix.groups)
      for (const auto& item : g.items)
        if (auto rank = rank_of(item, query))
          if (auto entry = emoji::item_with_tone(tone, item, ix)) ranked.emplace_back(*rank, std::move(*entry));
    // The sort is stable so that items of equal rank keep their index order, which also keeps the
    // first result, the one Enter takes, predictable.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rank, entry] : ranked) results.entries.push_back(std::move(entry));
    // Added even when nothing matched, because body needs the section to show its message for no
    // results.
    out.push_back(std::move(results));
    return out;
  }
  if (!custom.empty()) out.push_back({std::string(server_name), {custom.begin(), custom.end()}});
  PickerSection recent{std::string(kFrequentlyUsed), {}};
  // A recent text that yields no entry for the current index and custom list is left out of the
  // section but stays in the settings.
  for (const auto& text : settings.recent_emoji)
    if (auto e = emoji::recent_entry(ix, custom, text)) recent.entries.push_back(std::move(*e));
  if (!recent.entries.empty()) out.push_back(std::move(recent));
  for (const auto& g : ix.groups) {
    PickerSection s{g.name, {}};
    s.entries.reserve(g.items.size());
    for (const auto& item : g.items)
      if (auto e = emoji::item_with_tone(tone, item, ix)) s.entries.push_back(std::move(*e));
    out.push_back(std::move(s));
  }
  return out;
}

bool search_row(EmojiPicker& picker, std::uint8_t tone, const emoji::EmojiIndex& ix) {
  ImGui::SetNextItemWidth(372);
  // Typing goes to the search unless something else has the keyboard; never
  // while a button is pressed (the focus would take the press from it).
  const bool idle = !ImGui::IsAnyItemActive() && !ImGui::IsAnyItemFocused() && !ImGui::IsAnyMouseDown();
  if (picker.focus_search || idle) {
    // Applies to the next widget submitted, so it must stay directly ahead of the input field.
    ImGui::SetKeyboardFocusHere();
    picker.focus_search = false;
  }
  const bool enter = ImGui::InputTextWithHint("##emoji-search", "Find the perfect emoji", &picker.search,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  if (emoji_button("##tone", tone_sample(tone), 28, 2, false, ix)) picker.tone_row_open = !picker.tone_row_open;
  // Refers to the last item added, which is the tone button.
  if (ImGui::IsItemHovered()) app::tooltip("Skin tone");
  return enter;
}

std::optional<std::uint8_t> tone_row(std::uint8_t tone, const emoji::EmojiIndex& ix) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Drawing into the draw list doesn't move the layout cursor, so the Dummy below reserves the
  // label's width and the 32-point height of the tone buttons.
  const ImVec2 size = app::draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 9), {12, app::Family::Proportional},
                                     app::colour::kSecondaryText, "Skin tone");
  ImGui::Dummy(ImVec2(size.x, 32));
  std::optional<std::uint8_t> clicked;
  for (std::uint8_t t = 0; t <= 5; ++t) {
    ImGui::SameLine();
    // The buttons share the name "##t"; the pushed tone number keeps their ids apart.
    app::IdScope id(t);
    if (emoji_button("##t", tone_sample(t), 32, 4, t == tone, ix)) clicked = t;
  }
  return clicked;
}

// Reserves the same 30-point row whether or not an entry is hovered, so the picker's height
// doesn't change as the pointer moves. The picture takes 28 points with 1 above and below, and the
// label starts at 36, leaving a gap of 8.
void footer(const std::optional<emoji::PickerEntry>& hovered, const emoji::TextureLookup& lookup,
            const emoji::EmojiIndex& ix) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (hovered) {
    paint_entry(l, ImVec2(at.x, at.y + 1), 28, hovered->glyph, lookup, ix);
    const app::TextStyle style{14, app::Family::Bold};
    const ImVec2 size = app::measure_text(style, hovered->label);
    app::draw_text(l, ImVec2(at.x + 36, at.y + (30 - size.y) / 2), style, app::colour::kText, hovered->label);
  } else {
    const ImVec2 size = app::measure_text(app::kBodyText, "Pick an emoji");
    app::draw_text(l, ImVec2(at.x, at.y + (30 - size.y) / 2), app::kBodyText, app::colour::kMutedText,
                   "Pick an emoji");
  }
  ImGui::Dummy(ImVec2(kWidth, 30));
}

namespace {

// The clock of "Frequently used": a ring with two hands, inset 8 in the tab.
void clock_glyph(ImDrawList* l, ImVec2 min, ImVec2 max) {
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  // One point is kept free for the ring's stroke: a tab 32 wide inset by 8 on each side leaves 16,
  // so the radius is 7.
  const float r = (max.x - min.x) / 2 - 1;
  const ImU32 col = app::rgb(app::colour::kSecondaryText);
  l->AddCircle(c, r, col, 32, 1.8f);
  l->AddLine(c, ImVec2(c.x, c.y - 0.55f * r), col, 1.8f);
  l->AddLine(c, ImVec2(c.x + 0.45f * r, c.y + 0.2f * r), col, 1.8f);
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "tab-clock", min, max, 0, app::colour::kSecondaryText, {}});
}

// A tab's icon: the clock for "Frequently used", a built-in group's own
// emoji, else a server group's first emoji; the clock when there is none.
std::optional<emoji::EmojiGlyph> tab_icon(const PickerSection& s, const emoji::EmojiIndex& ix) {
  // Sections carry no kind, so the title decides the icon. An empty result tells tab_column to
  // draw the clock.
  if (s.title == kFrequentlyUsed) return std::nullopt;
  for (std::size_t g = 0; g < ix.groups.size(); ++g)
    if (ix.groups[g].name == s.title) {
      // A group beyond the icon table falls back to the clock instead of reading past its end.
      if (g >= std::size(kGroupIcons)) return std::nullopt;
      const auto cell = emoji::atlas_cell(ix, kGroupIcons[g]);
      return cell ? std::optional<emoji::EmojiGlyph>(emoji::AtlasGlyph{*cell}) : std::nullopt;
    }
  if (s.entries.empty()) return std::nullopt;
  return s.entries.front().glyph;
}

void tab_column(const std::vector<PickerSection>& sections, const emoji::EmojiIndex& ix,
                const emoji::TextureLookup& lookup, std::optional<std::size_t>& jump) {
  // The group makes the column a single item, so the SameLine after it in body places the grid
  // beside the whole column, not beside its last tab.
  app::GroupScope group;
  app::StyleVars spacing(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    app::IdScope id(static_cast<int>(i));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + kTab, min.y + kTab);
    // The index refers to the same section list that body walks afterwards, so tabs and sections
    // must keep one order.
    if (ImGui::InvisibleButton("##tab", ImVec2(kTab, kTab))) jump = i;
    ImDrawList* l = ImGui::GetWindowDrawList();
    if (ImGui::IsItemHovered()) {
      app::fill_rect(l, min, max, kSlotFill, 6, "tab");
      app::tooltip(s.title);
    }
    if (const auto icon = tab_icon(s, ix))
      paint_entry(l, ImVec2(min.x + 6, min.y + 6), kTab - 12, *icon, lookup, ix);
    else
      clock_glyph(l, ImVec2(min.x + 8, min.y + 8), ImVec2(max.x - 8, max.y - 8));
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "tab:" + s.title, min, max, 0, 0, {}});
  }
}

}  // namespace

void body(std::string_view query, const std::vector<PickerSection>& sections, const emoji::EmojiIndex& ix,
          const emoji::TextureLookup& lookup, std::optional<std::size_t>& jump,
          std::optional<emoji::PickerEntry>& hovered, std::optional<std::string>& chosen) {
  // The tabs beside the grid, both from the top of one row.
  if (query.empty()) {
    tab_column(sections, ix, lookup, jump);
    ImGui::SameLine();
  }
  // The scroll bar floats beside the grid, not over its last column.
  app::ChildScope grid_child("##emoji-grid", ImVec2(kGridWidth + ImGui::GetStyle().ScrollbarSize, kScrollHeight),
                             false);
  const ImVec2 grid_origin = ImGui::GetWindowPos();
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "emoji-grid", grid_origin,
                           ImVec2(grid_origin.x + kGridWidth, grid_origin.y + kScrollHeight), 0, 0, {}});
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const app::TextStyle title_style{11.5f, app::Family::Bold};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The request is cleared once served; left set, it would pull the grid back every frame and
    // block scrolling.
    if (jump && *jump == i) {
      // The header's top to the top of the visible part.
      ImGui::SetScrollFromPosY(at.y - ImGui::GetWindowPos().y, 0);
      jump.reset();
    }
    ImGui::Dummy(app::draw_text(l, ImVec2(at.x, at.y + 4), title_style, app::colour::kSecondaryText, s.title));
    ImGui::Dummy(ImVec2(0, 2));
    if (s.entries.empty()) {
      const ImVec2 e = ImGui::GetCursorScreenPos();
      ImGui::Dummy(app::draw_text(l, e, app::kBodyText, app::colour::kMutedText, "No emoji match that."));
      ImGui::Dummy(ImVec2(0, 6));
      continue;
    }
    // Rounds up to whole rows: 9 entries give (9 + 8) / 9 = 1 row, 10 give 2.
    const int rows = int((s.entries.size() + kColumns - 1) / kColumns);
    const ImVec2 grid = ImGui::GetCursorScreenPos();
    bool clicked = false, over = false;
    {
      app::IdScope id(static_cast<int>(i));
      // One button covers the section's whole grid, and the slot is worked out from the pointer,
      // so the entries need no items or ids of their own.
      clicked = ImGui::InvisibleButton("##grid", ImVec2(kColumns * kCell, rows * kCell));
      over = ImGui::IsItemHovered();
    }
    // Must be asked before the next Dummy, which would become the last item. That spacer is added
    // even for sections out of view, so the content height and scroll position don't depend on
    // what is visible.
    const bool visible = ImGui::IsItemVisible();
    ImGui::Dummy(ImVec2(0, 6));
    if (!visible) continue;
    std::optional<std::size_t> under;
    if (over) {
      // A pointer 130 right of and 50 below the grid's corner gives column 3, row 1 and entry 1 *
      // 9 + 3 = 12. Blank slots after the last entry fail the size check and count as no entry.
      const int c = int((mouse.x - grid.x) / kCell), r = int((mouse.y - grid.y) / kCell);
      const std::size_t k = std::size_t(r) * kColumns + c;
      if (c >= 0 && c < kColumns && r >= 0 && k < s.entries.size()) under = k;
    }
    for (std::size_t k = 0; k < s.entries.size(); ++k) {
      const ImVec2 min(grid.x + float(k % kColumns) * kCell, grid.y + float(k / kColumns) * kCell);
      // Slots outside the clip area are skipped, so a long section paints only the rows in view.
      if (!ImGui::IsRectVisible(min, ImVec2(min.x + kCell, min.y + kCell))) continue;
      if (under == k) app::fill_rect(l, min, ImVec2(min.x + kCell, min.y + kCell), kSlotFill, 6, "slot");
      paint_entry(l, ImVec2(min.x + kCellInset, min.y + kCellInset), kCell - 2 * kCellInset, s.entries[k].glyph,
                  lookup, ix);
    }
    if (under) {
      hovered = s.entries[*under];
      if (clicked) chosen = s.entries[*under].text;
    }
  }
}

std::optional<std::string> show(EmojiPicker& picker, const state::SharedState& state, std::string_view server_key,
                                Requests& requests, const emoji::TextureLookup& lookup, const emoji::EmojiIndex& ix) {
  const Settings& current = state.settings;
  const std::uint8_t tone = std::min<std::uint8_t>(current.emoji_tone, 5);
  const state::ServerState* server = state.find_server(server_key);
  const std::vector<emoji::PickerEntry> custom = custom_entries(server);

  std::optional<std::uint8_t> tone_clicked;
  std::optional<std::string> chosen;
  {
    app::GroupScope group;
    // An empty item of full width keeps the group at least 420 wide, even when the tabs are hidden
    // during a search.
    ImGui::Dummy(ImVec2(kWidth, 0));
    const bool enter = search_row(picker, tone, ix);
    if (picker.tone_row_open) {
      tone_clicked = tone_row(tone, ix);
      // The row closes at once, but this frame's sections still use the old tone, as `tone` was
      // read from the settings before the click.
      if (tone_clicked) picker.tone_row_open = false;
    }
    ImGui::Dummy(ImVec2(0, 4));

    // Must be normalised exactly as sections does it: body shows the tabs when this is empty, and
    // sections then has to return the browsing list.
    const std::string query = app::lower_case(trim_colons(text::trim_white_space(picker.search)));
    const auto built = sections(ix, picker.search, custom, server ? std::string_view(server->name) : "", current);
    std::optional<emoji::PickerEntry> hovered;
    body(query, built, ix, lookup, picker.jump, hovered, chosen);
    // Enter in the search takes the first result.
    if (enter && !chosen && !query.empty())
      for (const auto& section : built)
        if (!section.entries.empty()) {
          // A click in the same frame takes precedence. With a search there is one section, so
          // this is a matching custom emoji if there is one, else the best-ranked built-in;
          // without results nothing is chosen.
          chosen = section.entries.front().text;
          break;
        }

    {
      app::StyleVars spacing(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
      ImGui::Separator();
    }
    footer(hovered, lookup, ix);
  }

  Settings next = current;
  if (tone_clicked) next.emoji_tone = *tone_clicked;
  if (chosen) {
    auto& recent = next.recent_emoji;
    // The old occurrence is removed before the text goes to the front, so the list holds no second
    // copy: choosing c from a, b, c gives c, a, b. A new text added to a full list makes 28, and
    // the oldest drops off.
    recent.erase(std::remove(recent.begin(), recent.end(), *chosen), recent.end());
    recent.insert(recent.begin(), *chosen);
    if (recent.size() > kRecentCap) recent.resize(kRecentCap);
    picker.search.clear();
  }
  // Choosing the emoji that already leads the recent list, with no change of tone, leaves the copy
  // equal and requests nothing.
  if (!(next == current)) requests.apply_settings = std::move(next);
  return chosen;
}

}  // namespace tovra::emoji_picker
