/*
 * Picks the notices still on show and draws the newest of them as cards stacked above a
 * bottom-right anchor. Every card is measured before any is drawn, because the stack's total size
 * places the toast area; measuring and drawing must therefore agree on margins, gaps and button
 * labels. Clicks change no notice here: they are left in the ToastRequests for the caller to act
 * on.
 */
#include "app/ui/notice_toasts.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"
#include "proto/version.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kErrorFill = 0x4a1f1f, kErrorBorder = 0xe5484d;
constexpr std::uint32_t kPlainFill = 0x3a312b, kPlainBorder = 0x3b322c;
constexpr float kContentWidth = 360, kMarginX = 14, kMarginY = 10, kGap = 6;
constexpr TextStyle kTitle{13, Family::Bold};

struct Card {
  const state::Notice* notice;
  TextLayout text;
  ImVec2 size;  // with margins
};

Card measure(const state::Notice* n, bool can_report, const std::optional<LastCopy>& last, ToastClock::time_point now) {
  Card c{n, TextLayout::plain(n->text, TextFormat{kBodyText, colour::kText, RunKind::Plain}, kContentWidth), {}};
  float w = c.text.size().x, h = c.text.size().y;
  if (n->error) {
    const ImVec2 title = measure_text(kTitle, "Something went wrong");
    float row = plain_button_size(copy_label(last, n->id, now)).x + 8 + plain_button_size("Dismiss").x;
    if (can_report) row += 8 + plain_button_size("Report").x;
    w = std::max({w, title.x, row});
    h += title.y + 2 + kGap + plain_button_size("Dismiss").y;
  }
  // Whole points, so the one-point border sits on a pixel column.
  c.size = ImVec2(std::ceil(std::min(w, kContentWidth) + 2 * kMarginX), std::ceil(h + 2 * kMarginY));
  return c;
}

}  // namespace

// The result points into `notices`, so that vector must not change while the pointers are in use.
// Its order is kept, and toast_stack relies on the newest being last. `dismissed` counts for
// errors alone; a plain notice is gone at exactly 6 s.
std::vector<const state::Notice*> visible_notices(const std::vector<state::Notice>& notices,
                                                  const std::set<std::uint64_t>& dismissed, ToastClock::time_point now) {
  std::vector<const state::Notice*> out;
  for (const state::Notice& n : notices) {
    if (n.error ? !dismissed.count(n.id) : now - n.added < kPlainToastLife) out.push_back(&n);
  }
  return out;
}

std::string copy_label(const std::optional<LastCopy>& last, std::uint64_t id, ToastClock::time_point now) {
  return last && last->id == id && now - last->at < kCopiedLabelLife ? "Copied" : "Copy";
}

std::string copied_text(std::string_view text, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  return fmt::format("{}\n(Tovra {}, {})", text, VERSION, stamp);
}

BugReportDraft report_draft(std::string_view text) {
  // The first 80 characters, not bytes.
  std::size_t pos = 0, chars = 0;
  while (pos < text.size() && chars < 80) {
    // What does not decode is stepped over by one byte and counts as one character. `pos` counts
    // bytes: 80 two-byte letters end at 160, so the cut falls between characters.
    if (!text::decode_utf8(text, pos)) ++pos;
    ++chars;
  }
  return BugReportDraft{std::string(text.substr(0, pos)),
                        fmt::format("This error came up:\n{}\n\nWhat I was doing: ", text), true};
}

void toast_stack(const std::vector<const state::Notice*>& shown, const std::optional<LastCopy>& last,
                 ToastClock::time_point now, bool can_report, ImVec2 anchor, ToastRequests& requests) {
  std::vector<Card> cards;
  // Walks from the back, so cards[0] is the newest and is drawn at the top.
  for (auto it = shown.rbegin(); it != shown.rend() && cards.size() < 3; ++it)
    cards.push_back(measure(*it, can_report, last, now));
  if (cards.empty()) return;
  float width = 0, height = 0;
  // Each card brings a gap with it, the last one too: two cards 40 high give 92, so they span
  // anchor.y - 92 to -52 and -46 to -6, and the lowest ends 6 above the anchor.
  for (const Card& c : cards) width = std::max(width, c.size.x), height += c.size.y + kGap;

  // The area reaches a little past the cards: a window clips its own edge.
  constexpr float kPad = 8;
  ImGui::SetNextWindowPos(ImVec2(anchor.x - width - kPad, anchor.y - height - kPad));
  ImGui::SetNextWindowSize(ImVec2(width + 2 * kPad, height + 2 * kPad));
  StyleVars padding(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  WindowScope window("##toasts", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings);
  // Repeated every frame, since a window brought forward later would otherwise cover the toasts.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImDrawList* l = ImGui::GetWindowDrawList();
  float y = anchor.y - height;
  for (const Card& c : cards) {
    const state::Notice& n = *c.notice;
    const ImVec2 min(anchor.x - c.size.x, y), max(anchor.x, y + c.size.y);
    fill_rect(l, min, max, n.error ? kErrorFill : kPlainFill, 8, n.error ? "toast:error" : "toast:plain");
    l->AddRect(min, max, rgb(n.error ? kErrorBorder : kPlainBorder), 8, 0, 1.0f);
    ImVec2 at(min.x + kMarginX, min.y + kMarginY);
    if (n.error) at.y += draw_text(l, at, kTitle, colour::kText, "Something went wrong").y + 2;
    c.text.paint(l, at);
    if (n.error) {
      at.y += c.text.size().y + kGap;
      // Error cards carry the same button labels; the notice id keeps their toolkit ids apart.
      IdScope id(static_cast<int>(n.id));
      ImGui::SetCursorScreenPos(at);
      const ClickResponse copy = plain_button(copy_label(last, n.id, now), "copy");
      if (copy.hovered) tooltip("Copy this error, to paste it to someone");
      if (copy.clicked) requests.copy = n.id;
      ImGui::SameLine(0, 8);
      if (plain_button("Dismiss").clicked) requests.dismiss = n.id;
      if (can_report) {
        ImGui::SameLine(0, 8);
        const ClickResponse report = plain_button("Report");
        if (report.hovered) tooltip("Tell Tovra's developers about this");
        if (report.clicked) {
          requests.report = n.text;
          // Reporting also asks for dismissal, so one click fills two requests.
          requests.dismiss = n.id;
        }
      }
    }
    y += c.size.y + kGap;
  }
}

}  // namespace tovra::app
