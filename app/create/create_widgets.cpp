/*
 * Implements the wizard's small widgets on ImGui: step rows and log lines painted by hand, and
 * buttons that start background work. The hand-painted ones draw into the window's draw list and
 * then reserve the same space as an item, because drawing alone doesn't move the layout. Nothing
 * here waits for a worker: a held cell turns the widget into a spinner, and the button returns
 * once the wizard's owner has taken the result and dropped the cell. The mark in the log lives in
 * the window's ImGui storage between frames.
 */
#include "app/create/create_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/create/create_jobs.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/open_url.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::app::create {
namespace {

// Points to pixels: at a scale of 1.5 the 18-point step cell is 27 pixels.
float pt(float points) { return points * fonts().scale(); }

// Adds a rectangle to the draw record; while recording is off, not even the role's string is
// built.
void note(std::string_view role, ImVec2 min, ImVec2 max, std::uint32_t colour) {
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, std::string(role), min, max, 0, colour, {}});
}

// A spinning arc of `diameter` pixels centred at `c`.
void paint_spinner(ImDrawList* l, ImVec2 c, float diameter, std::uint32_t colour) {
  const float r = diameter / 2 - 1;
  // The angle comes from the clock alone, so the spinner keeps no state. At 6 radians a second a
  // turn takes about 1.05 seconds, and the arc of 4.5 radians leaves a gap of about a quarter
  // turn.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  l->PathArcTo(c, r, start, start + 4.5f, 24);
  l->PathStroke(rgb(colour), 0, std::max(2.0f, diameter / 8));
}

// The mark a log line keeps: one line at a time, from the press to the
// pointer's place while held.
struct LogMark {
  ImGuiID owner = 0;
  int anchor = 0, caret = 0;
};

// Lays out one wrapped log line as an ImGui item, updates the shared mark from the mouse and then
// paints highlight and text. The mark's ends are character positions in this line; they mean
// something only while `owner` is this line's id.
void log_line(ImGuiID id, const std::string& text, LogMark& mark) {
  const TextStyle style{kLogSize, Family::Monospace};
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const TextLayout t = TextLayout::plain(text, TextFormat{style, dialogs::kMutedColour}, width);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // An empty line still gets the height of a space, so it shows as a blank row.
  const ImVec2 size(std::max(t.size().x, 1.0f), std::max(t.size().y, measure_text(style, " ").y));
  const ImRect bb(at, ImVec2(at.x + size.x, at.y + size.y));
  // The space is reserved before the clipping test, so lines scrolled out of view still count
  // towards the height of the log.
  ImGui::ItemSize(bb);
  if (!ImGui::ItemAdd(bb, id)) return;
  bool hovered = false, held = false;
  // Pressed already at mouse down, not at release: the anchor has to be set where the drag begins.
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const int under = static_cast<int>(t.index_at(ImVec2(mouse.x - at.x, mouse.y - at.y)));
  // A press starts an empty mark here and thereby drops one on another line. While the button is
  // held only the caret moves.
  if (pressed) mark = LogMark{id, under, under};
  else if (held && mark.owner == id) mark.caret = under;
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

  ImDrawList* l = ImGui::GetWindowDrawList();
  // Dragging to the left puts the caret before the anchor, so the ends are sorted: anchor 9 and
  // caret 4 mark characters 4 to 8, with 9 left out.
  const auto lo = static_cast<std::size_t>(std::min(mark.anchor, mark.caret));
  const auto hi = static_cast<std::size_t>(std::max(mark.anchor, mark.caret));
  if (mark.owner == id && lo < hi) {
    const auto rects = t.glyph_rects();
    for (std::size_t i = lo; i < hi && i < rects.size(); ++i)
      l->AddRectFilled(ImVec2(at.x + rects[i].min.x, at.y + rects[i].min.y),
                       ImVec2(at.x + rects[i].max.x, at.y + rects[i].max.y), ImGui::GetColorU32(ImGuiCol_TextSelectedBg));
    const ImGuiIO& io = ImGui::GetIO();
    // The false turns key repeat off, so holding Ctrl+C copies once.
    if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false)) {
      // The mark counts characters while the text is UTF-8, where one character can take several
      // bytes. Cutting code points keeps them whole, and the test below keeps substr from throwing
      // when the mark starts beyond the text.
      const std::u32string chars = text::to_code_points(text);
      if (lo < chars.size())
        ImGui::SetClipboardText(text::to_utf8(std::u32string_view(chars).substr(lo, hi - lo)).c_str());
    }
  }
  // Painted after the highlight, so the letters lie on top of it.
  t.paint(l, at);
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Text, text, bb.Min, bb.Max, style.size, dialogs::kMutedColour,
                      std::string(family_name(style.family))});
}

}  // namespace

void step_row(host::StepState state, std::string_view text) {
  const float cell = pt(kStepCell);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + cell, min.y + cell);
  const ImVec2 c(min.x + cell / 2, min.y + cell / 2);
  ImDrawList* l = ImGui::GetWindowDrawList();
  std::uint32_t text_colour = colour::kSecondaryText;
  switch (state) {
    case host::StepState::Running:
      paint_spinner(l, c, pt(16), kSpinnerColour);
      note("step:running", min, max, kSpinnerColour);
      text_colour = colour::kText;
      break;
    case host::StepState::Done:
      icons::check_mark(l, min, max, rgb(kDoneColour));
      note("step:done", min, max, kDoneColour);
      break;
    case host::StepState::Failed: {
      l->AddCircleFilled(c, 0.45f * cell, rgb(kFailedColour), 24);
      const float arm = 0.17f * cell, stroke = 0.1f * cell;
      l->AddLine(ImVec2(c.x - arm, c.y - arm), ImVec2(c.x + arm, c.y + arm), IM_COL32_WHITE, stroke);
      l->AddLine(ImVec2(c.x - arm, c.y + arm), ImVec2(c.x + arm, c.y - arm), IM_COL32_WHITE, stroke);
      note("step:failed", min, max, kFailedColour);
      break;
    }
  }
  ImGui::Dummy(ImVec2(cell, cell));
  ImGui::SameLine(0, pt(8));
  const ImVec2 size = measure_text(kBodyText, text);
  // Centres the text on the cell's height: 14-pixel text beside an 18-pixel cell starts 2 pixels
  // lower.
  const ImVec2 at(ImGui::GetCursorScreenPos().x, min.y + (cell - size.y) / 2);
  draw_text(l, at, kBodyText, text_colour, text);
  ImGui::Dummy(ImVec2(size.x, cell));
}

// Loads the mark from the window's storage, lets each line change it and stores it back. The keys
// are made before the id scopes open, so load and store use the same ones. Lines are identified by
// index, so a mark stays on its line while new lines are added at the end.
void log_lines(const std::vector<std::string>& lines) {
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID owner_key = ImGui::GetID("log-mark-owner"), anchor_key = ImGui::GetID("log-mark-anchor"),
                caret_key = ImGui::GetID("log-mark-caret");
  LogMark mark{static_cast<ImGuiID>(store->GetInt(owner_key, 0)), store->GetInt(anchor_key, 0),
               store->GetInt(caret_key, 0)};
  {
    IdScope id("log-lines");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      IdScope line_id(static_cast<int>(i));
      log_line(ImGui::GetID("line"), lines[i], mark);
    }
  }
  store->SetInt(owner_key, static_cast<int>(mark.owner));
  store->SetInt(anchor_key, mark.anchor);
  store->SetInt(caret_key, mark.caret);
}

// On the default path nobody joins the thread, so `body` must own what it uses, and an exception
// leaving it would end the process. The catch covers only the failure to create the thread.
std::optional<std::string> start_setup_thread(const Platform& platform, std::function<void()> body) {
  if (platform.start_setup_thread) return platform.start_setup_thread(std::move(body));
  try {
    std::thread([body = std::move(body)] {
      pthread_setname_np(pthread_self(), "tovra-setup");
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void droplet_failure_actions(const host::CreatedDroplet& droplet, std::string_view token, bool& retry,
                             DeleteSlot& deletion, const std::filesystem::path& data_folder,
                             const RepaintCallback& repaint, const Platform& platform) {
  const float gap = pt(8);
  if (droplet.address) {
    if (primary_button("Try the setup again", ImVec2(100, 34)).add().clicked) retry = true;
    ImGui::SameLine(0, gap);
  }
  // The spinner stands in for the button while a deletion runs, so a second one can't be started
  // from here.
  if (deletion) {
    dialogs::spinner();
  } else if (danger_button("Delete the server", ImVec2(100, 34)).add().clicked) {
    start_delete(token, droplet.id, data_folder, deletion, repaint, platform);
  }
  ImGui::SameLine(0, gap);
  // Level with the buttons' labels.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The link has no frame, so it is moved down by half of what a 34-point button is taller than
  // its text: 10 points for a 14-point label.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (pt(34) - measure_text(kButtonText, "O").y) / 2));
  link_button("Open DigitalOcean", std::string(kDigitalOceanConsole) + "/droplets", platform);
}

void recheck_button(std::string_view link, ProbeCell& check, const RepaintCallback& repaint, const Platform& platform) {
  // Returning early leaves out the button, so only one probe runs per cell.
  if (check) {
    const float height = ImGui::GetFrameHeight();
    dialogs::spinner();
    ImGui::SameLine(0, pt(8));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = measure_text(kBodyText, "Checking…");
    draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (height - size.y) / 2), kBodyText, dialogs::kMutedColour,
              "Checking…");
    ImGui::Dummy(ImVec2(size.x, height));
    return;
  }
  if (plain_button("Check again").clicked) start_probe(link, check, repaint, platform);
}

bool region_list(const std::vector<RegionEntry>& entries, std::string& chosen) {
  bool changed = false;
  for (const RegionEntry& e : entries) {
    // The entry's id is the scope, so two regions with the same label remain separate items.
    IdScope id(e.id);
    const bool selected = e.id == chosen;
    if (dialogs::selectable(e.label, selected, true) && !selected) {
      chosen = e.id;
      changed = true;
    }
  }
  return changed;
}

void manual_setup_link(WizardPage& page) {
  if (dialogs::text_link("Set it up by hand instead", kLinkColour)) page = WizardPage::ByHand;
}

void link_button(std::string_view text, std::string_view address, const Platform& platform) {
  const std::string shown = fmt::format("{}  \u2197", text);
  bool clicked = false;
  {
    // The address is the id, so links with the same text but different targets don't clash.
    IdScope id(address);
    clicked = dialogs::text_link(shown, kLinkColour);
  }
  // Asks about the last item, so it has to follow the link directly.
  if (ImGui::IsItemHovered()) tooltip(address);
  if (clicked) open_url(platform, address);
}

}  // namespace tovra::app::create
