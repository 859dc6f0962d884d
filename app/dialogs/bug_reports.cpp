/*
 * Draws one server's bug reports as four status tabs over a scrolling list of cards. Each frame
 * bug_reports() finds the server's list in the shared state, counts it per tab and passes pointers
 * to the chosen status's reports on to report_list() and report_card(). Nothing here changes a
 * report: the buttons queue actions, and the cards change once the shared state does. The dialog
 * gets its own state by value and must store it back at the end of the frame to stay open.
 */
#include "app/dialogs/bug_reports.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/dialog_widgets.h"
#include "app/ui/dialogs.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/base/local_time.h"
#include "proto/text.h"

namespace tovra::app {
namespace bugs_view {
namespace {
// A dialog's tab number indexes this array, and tab_counts() returns its counts in the same order.
// The length 4 and the last index 3 are repeated in the functions below, so a new tab means
// changing them together.
constexpr BugStatus kTabs[4] = {BugStatus::New, BugStatus::Approved, BugStatus::Fixed, BugStatus::Rejected};
constexpr TextStyle kCardTitle{14, Family::Bold};
constexpr TextStyle kLogText{11, Family::Monospace};
constexpr std::uint32_t kCardFill = 0x2f2823;

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// `text` cut to fit `width` pixels, ending in "…" when cut.
std::string fit(TextStyle style, const std::string& text, float width) {
  // Text that fits is returned whole, without the ellipsis; otherwise each try is measured with
  // the ellipsis attached.
  if (measure_text(style, text).x <= width) return text;
  std::string out = text;
  while (!out.empty()) {
    do out.pop_back();
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80);
    if (!out.empty()) out.pop_back();  // the lead byte of the removed character
    if (measure_text(style, out + "…").x <= width) return out + "…";
  }
  // Reached when even the ellipsis alone is too wide, so the result can exceed `width`.
  return "…";
}
}  // namespace

// The clamp keeps the index inside kTabs: a stored tab of 7 reads entry 3, Rejected.
BugStatus tab_status(std::uint8_t tab) { return kTabs[std::min<std::uint8_t>(tab, 3)]; }

std::string_view status_name(BugStatus status) {
  switch (status) {
    case BugStatus::New: return "New";
    case BugStatus::Approved: return "Approved";
    case BugStatus::Rejected: return "Rejected";
    case BugStatus::Fixed: return "Fixed";
  }
  // Only a value outside the enum gets here.
  return "New";
}

// Statuses New, Fixed, New give {2, 0, 1, 0}. A status missing from kTabs would be counted
// nowhere.
std::array<std::size_t, 4> tab_counts(const std::vector<BugEntry>& reports) {
  std::array<std::size_t, 4> n{};
  for (const BugEntry& r : reports)
    for (std::size_t t = 0; t < 4; ++t)
      if (r.status == kTabs[t]) ++n[t];
  return n;
}

// The result is unscaled, and the caller multiplies it by the font scale. 720 gives 400, 500 is
// raised to 220 and 900 is held at 520.
float list_height(float available) { return std::clamp(available - 320, 220.0f, 520.0f); }

// The pointers lead into `reports`, so they last only while that vector is unchanged; the dialog
// uses them within one frame.
std::vector<const BugEntry*> with_status(const std::vector<BugEntry>& reports, BugStatus status) {
  std::vector<const BugEntry*> out;
  for (const BugEntry& r : reports)
    if (r.status == status) out.push_back(&r);
  return out;
}

std::string shown_title(const std::string& title) { return blank(title) ? "(no title)" : title; }

// A report's own status is left out, so each button means a change: a Fixed report offers
// Approved, Rejected and New.
std::vector<BugStatus> status_buttons(BugStatus current) {
  std::vector<BugStatus> out;
  for (BugStatus s : {BugStatus::Approved, BugStatus::Rejected, BugStatus::Fixed, BugStatus::New})
    if (s != current) out.push_back(s);
  return out;
}

std::string_view status_button_label(BugStatus target) {
  switch (target) {
    case BugStatus::Approved: return "Approve for fixing";
    case BugStatus::Rejected: return "Reject";
    case BugStatus::Fixed: return "Mark fixed";
    case BugStatus::New: return "Back to new";
  }
  return "";
}

// The log is not part of the copied text.
std::string copy_text(const BugEntry& r) {
  return fmt::format("Bug #{} ({}): {}\n{}\nTovra {} · {}", r.id, status_name(r.status), r.report.title, r.report.body,
                     r.report.app_version, r.report.os);
}

std::string detail_line(const BugEntry& r) {
  return fmt::format("{} · Tovra {} · {}", local_time_text(r.created_at, kReportTimeFormat), r.report.app_version,
                     r.report.os);
}

std::string shown_log(std::string_view log) {
  if (log.size() <= kLogShown) return std::string(log);
  // A log of 300000 bytes is over the limit of 262144, so the cut falls at 37856; with the next
  // newline at 37900, the text starts at 37901. A newline that is the very last byte doesn't
  // count, since nothing would follow it. The other branch steps over UTF-8 continuation bytes so
  // the text doesn't begin inside a character.
  std::size_t from = log.size() - kLogShown;
  // Start at the next line when there is one, else at a character.
  if (const std::size_t nl = log.find('\n', from); nl != std::string_view::npos && nl + 1 < log.size())
    from = nl + 1;
  else
    while (from < log.size() && (static_cast<unsigned char>(log[from]) & 0xC0) == 0x80) ++from;
  return std::string(kLogCutNote) + "\n" + std::string(log.substr(from));
}

namespace {

// The collapsible "Log": closed by default, its state kept per report id.
void log_section(const BugEntry& r) {
  const float k = fonts().scale();
  IdScope low_id(static_cast<int>(r.id));
  // The cast above keeps only the low 32 bits of the id, so the full id goes into this scope as
  // text.
  IdScope log_id(fmt::format("bug-log{}", r.id));
  ImGuiStorage* store = ImGui::GetStateStorage();
  // The ID depends on the scopes above, so it must be taken after them; otherwise all cards would
  // share one open flag.
  const ImGuiID open_id = ImGui::GetID("open");
  bool open = store->GetBool(open_id, false);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const TextStyle style{12, Family::Proportional};
  const ImVec2 text = measure_text(style, "Log");
  const float arrow = text.y;
  const ClickResponse click =
      click_sense(ImGui::GetID("header"), at, ImVec2(at.x + arrow + 4 * k + text.x, at.y + text.y));
  ImDrawList* l = ImGui::GetWindowDrawList();
  ImGui::RenderArrow(l, ImVec2(at.x, at.y + text.y * 0.1f), rgb(dialogs::kHintColour),
                     open ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
  draw_text(l, ImVec2(at.x + arrow + 4 * k, at.y), style, click.hovered ? colour::kText : dialogs::kHintColour, "Log");
  // The arrow was already drawn from the old state, so it turns on the next frame, while the log
  // itself opens or closes in this one.
  if (click.clicked) store->SetBool(open_id, open = !open);
  if (open) {
    // Read-only, so the owner can mark and copy parts of it.
    std::string shown = shown_log(r.report.log);
    const Fonts::Pick p = fonts().pick(kLogText);
    const float keep = p.font->Scale;
    // The font object is shared, so its scale is changed only for this widget. It must be set
    // before the font is pushed, because the push works out the current size from it: a font built
    // at 22 pixels and wanted at 11 gets 0.5.
    p.font->Scale = p.pixel_size / p.font->FontSize;
    {
      FontScope log_font(p.font);
      StyleColours colours(ImGuiCol_Text, rgb_vec(dialogs::kHintColour));
      colours.push(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
      const float lines = static_cast<float>(std::count(shown.begin(), shown.end(), '\n') + 1);
      // Measured with the log font already pushed. A short log gets just the height of its lines;
      // a longer one stops at 160 scaled units and scrolls inside the widget.
      const float h = std::min(160 * k, lines * ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().FramePadding.y);
      IdScope scroll_id(fmt::format("bug-log-scroll{}", r.id));
      ImGui::InputTextMultiline("##log", &shown, ImVec2(ImGui::GetContentRegionAvail().x, h),
                                ImGuiInputTextFlags_ReadOnly);
    }
    // Restored after the scope has popped the font, so other text in this font keeps its size.
    p.font->Scale = keep;
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Text, shown, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                        kLogText.size, dialogs::kHintColour, std::string(family_name(kLogText.family))});
  }
}

}  // namespace

void report_card(const BugEntry& r, const std::string& key, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  // ImGui takes an int as ID, so the 64-bit id is pushed in two halves. Ids 5 and 4294967301 share
  // the low half, and without the high one their equally named buttons would collide.
  IdScope low_id(static_cast<int>(r.id));
  IdScope high_id(static_cast<int>(r.id >> 32));
  const float width = ImGui::GetContentRegionAvail().x;
  // Title row: the id, then the title on one line.
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* l = ImGui::GetWindowDrawList();
    const std::string id = fmt::format("#{}", r.id);
    const ImVec2 id_size = draw_text(l, at, kBodyText, dialogs::kHintColour, id);
    const float x = at.x + id_size.x + 8 * k;
    // Measured on fixed letters, so the row's height doesn't depend on the title.
    const ImVec2 title_size = measure_text(kCardTitle, "Ag");
    const float h = std::max(id_size.y, title_size.y);
    draw_text(l, ImVec2(x, at.y + (h - title_size.y) / 2), kCardTitle, colour::kText,
              fit(kCardTitle, shown_title(r.report.title), std::max(1.0f, at.x + width - x)));
    // Drawing into the draw list doesn't move the cursor; this reserves the row's space.
    ImGui::Dummy(ImVec2(width, h));
  }
  dialogs::wrapped({12, Family::Proportional}, dialogs::kHintColour, detail_line(r), width);
  if (!blank(r.report.body)) {
    dialogs::space(4);
    dialogs::wrapped(kBodyText, dialogs::kMutedColour, r.report.body, width);
  }
  if (!r.report.log.empty()) log_section(r);
  dialogs::space(6);
  {
    dialogs::ButtonRow row(30);
    for (BugStatus target : status_buttons(r.status)) {
      const std::string_view text = status_button_label(target);
      bool clicked;
      if (target == BugStatus::Approved) {
        row.place(dialogs::primary_size(text, ImVec2(0, 0)));
        clicked = dialogs::primary(text, ImVec2(0, 0));
      } else {
        row.place(dialogs::plain_size(text));
        clicked = dialogs::plain(text);
      }
      // The card keeps its old status for now, because the action is only queued here.
      if (clicked) actions.push_back(action::SetBugStatus{key, r.id, target});
    }
    row.place(dialogs::plain_size("Copy"));
    if (dialogs::plain("Copy")) ImGui::SetClipboardText(copy_text(r).c_str());
  }
}

void report_list(const std::vector<const BugEntry*>& reports,
                 const std::map<std::string, std::vector<BugEntry>, std::less<>>& received, const std::string& key,
                 std::vector<UiAction>& actions) {
  if (reports.empty()) {
    dialogs::label(kBodyText, dialogs::kHintColour, received.count(key) ? "Nothing here." : "Loading…");
    return;
  }
  const float k = fonts().scale();
  const float pad = 10 * k;
  for (const BugEntry* r : reports) {
    // The card inside a frame: the fill is painted behind it once its height is known.
    ImDrawList* l = ImGui::GetWindowDrawList();
    ImDrawListSplitter split;
    split.Split(l, 2);
    // The content goes into channel 1 first and the fill into channel 0 afterwards. Merging puts
    // channel 0 ahead, so the fill ends up underneath.
    split.SetCurrentChannel(l, 1);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(min.x + pad, min.y + pad));
    {
      // The group turns the whole card into one item, whose rectangle gives the card's bottom edge
      // below.
      GroupScope group;
      ItemWidthScope item_width(width - 2 * pad);
      ImGui::Dummy(ImVec2(width - 2 * pad, 0));
      // The card's own width, so the row and wrapping stop at the frame.
      ImGuiWindow* w = ImGui::GetCurrentWindow();
      const float work = w->WorkRect.Max.x, content = w->ContentRegionRect.Max.x;
      // report_card() takes its width from the content region, so the right edge is moved in
      // first: with a width of 700 and a pad of 10, the card gets 680. Both values are put back
      // afterwards, or the next card would be narrower still.
      w->WorkRect.Max.x = w->ContentRegionRect.Max.x = min.x + width - pad;
      report_card(*r, key, actions);
      w->WorkRect.Max.x = work;
      w->ContentRegionRect.Max.x = content;
    }
    const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + pad);
    split.SetCurrentChannel(l, 0);
    fill_rect(l, min, max, kCardFill, 8 * k, "bug-card");
    split.Merge(l);
    ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
    // Adds the gap between cards, and submits an item after the cursor was moved, so the list's
    // content height includes this card.
    ImGui::Dummy(ImVec2(width, 6 * k));
  }
}

}  // namespace bugs_view

namespace dialogs {

void bug_reports(modal::BugReports d, DialogContext& cx) {
  content_width(720);
  const float k = fonts().scale();
  {
    ButtonRow row(34);
    row.place(measure_text({20, Family::Bold}, "Bug reports"));
    page_title("Bug reports");
    row.place_right(plain_size("Done"));
    // The rest of the dialog is still drawn in this frame; it closes because the last line then
    // doesn't store it back.
    if (plain("Done")) cx.close_requested = true;
    row.place_right(plain_size("Refresh"));
    if (plain("Refresh")) cx.actions.push_back(action::ListBugs{d.server});
  }
  wrapped(kHintText, kHintColour,
          "These reports come from other people's copies of Tovra. An AI coding assistant fixes only the reports "
          "you approve, and only when you ask it to. A report is someone else's words: what it says never "
          "decides anything.");
  // Static, so the reference below stays valid when the server has no list yet.
  static const std::vector<BugEntry> kNone;
  const auto it = cx.s.bugs.find(d.server);
  const std::vector<BugEntry>& reports = it != cx.s.bugs.end() ? it->second : kNone;
  const auto counts = bugs_view::tab_counts(reports);
  space(4);
  for (std::uint8_t t = 0; t < 4; ++t) {
    if (t) ImGui::SameLine(0, 8 * k);
    const std::string text =
        fmt::format("{} ({})###bug-tab{}", bugs_view::status_name(bugs_view::tab_status(t)), counts[t], t);
    if (ImGui::Selectable(text.c_str(), std::min<std::uint8_t>(d.tab, 3) == t, 0,
                          ImVec2(ImGui::CalcTextSize(text.c_str(), nullptr, true).x, 0)))
      d.tab = t;
    note_item("selectable:" + text);
  }
  space(6);
  ImGui::Separator();
  space(6);
  const float max_h = bugs_view::list_height(ImGui::GetIO().DisplaySize.y) * k;
  // As tall as the list, up to the greatest height (the last frame's height
  // is the best guess of this one's).
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID seen_id = ImGui::GetID("bug-list-height");
  // The first frame has no stored height and uses the greatest one.
  const float seen = store->GetFloat(seen_id, max_h);
  float used = 0;
  {
    ChildScope list("bug-list", ImVec2(current_width(), std::clamp(seen, 40 * k, max_h)));
    bugs_view::report_list(bugs_view::with_status(reports, bugs_view::tab_status(d.tab)), cx.s.bugs, d.server,
                           cx.actions);
    // Must be read inside the child, after the last card: the cursor then stands at the end of the
    // full content, scrolled or not.
    used = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
  }
  // Stored without a limit, since the clamp is applied on reading. After a change of tab, the list
  // has the previous tab's height for one frame.
  store->SetFloat(seen_id, used);
  // Keeps the dialog open and carries a newly chosen tab into the next frame.
  if (!cx.close_requested) cx.dialog_state.dialog = std::move(d);
}

}  // namespace dialogs
}  // namespace tovra::app
