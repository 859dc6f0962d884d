/*
 * Paints rectangles and text through ImGui draw lists and, while recording is on, keeps a list of
 * what was painted so a frame can be read back as data. Items gather in one process-wide record
 * between begin_frame and end_frame, which publishes them as the last frame for last_frame_json to
 * write out. Drawing text also reports its characters to the fonts, so missing ones can be baked
 * later. Tooltips first check whether an open popup lies over the item.
 */
#include "app/toolkit/draw.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"

namespace tovra::app {
namespace {

struct Record {
  bool enabled = false;
  std::vector<DrawnItem> current, last;
};

Record& record() {
  static Record r;
  return r;
}

void json_text(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<int>(c));
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

void DrawRecord::set_enabled(bool on) { record().enabled = on; }
bool DrawRecord::enabled() { return record().enabled; }
void DrawRecord::begin_frame() { record().current.clear(); }
void DrawRecord::note(DrawnItem item) {
  if (record().enabled) record().current.push_back(std::move(item));
}
const std::vector<DrawnItem>& DrawRecord::last_frame() { return record().last; }
void DrawRecord::end_frame() {
  // The swap publishes the frame without copying items; the clear below then drops the older
  // frame's. With recording off, the last recorded frame stays readable.
  if (record().enabled) record().last.swap(record().current);
  record().current.clear();
}

std::string DrawRecord::last_frame_json() {
  std::string out;
  for (const DrawnItem& d : record().last) {
    const char* kind = d.kind == DrawnItem::Kind::Text ? "text" : d.kind == DrawnItem::Kind::Rect ? "rect" : "tooltip";
    out += fmt::format(R"({{"kind":"{}","text":)", kind);
    json_text(out, d.text);
    out += fmt::format(R"(,"rect":[{},{},{},{}],"size":{},"colour":"#{:06x}","font":)", d.min.x, d.min.y, d.max.x,
                       d.max.y, d.size, d.colour);
    json_text(out, d.font);
    out += "}\n";
  }
  return out;
}

void fill_rect(ImDrawList* list, ImVec2 min, ImVec2 max, std::uint32_t c, float rounding, std::string_view role) {
  list->AddRectFilled(min, max, rgb(c), rounding);
  if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, std::string(role), min, max, 0, c, {}});
}

ImVec2 measure_text(TextStyle style, std::string_view text) {
  const Fonts::Pick p = fonts().pick(style);
  return p.font->CalcTextSizeA(p.pixel_size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

ImVec2 draw_text(ImDrawList* list, ImVec2 pos, TextStyle style, std::uint32_t c, std::string_view text) {
  return draw_text(list, pos, style, c, 255, text);
}

ImVec2 draw_text(ImDrawList* list, ImVec2 pos, TextStyle style, std::uint32_t c, std::uint8_t alpha,
                 std::string_view text) {
  // This only queues missing characters for a later rebuild; the text below is still drawn with
  // the atlas as it stands.
  fonts().note_text(text);
  const Fonts::Pick p = fonts().pick(style);
  list->AddText(p.font, p.pixel_size, pos, rgb(c, alpha), text.data(), text.data() + text.size());
  const ImVec2 size = p.font->CalcTextSizeA(p.pixel_size, FLT_MAX, 0, text.data(), text.data() + text.size());
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Text, std::string(text), pos, ImVec2(pos.x + size.x, pos.y + size.y),
                      style.size, c, std::string(family_name(style.family))});
  return size;
}

bool tooltip_allowed() {
  // A menu or drop-down open over the item: its tooltip would cover the
  // entries the pointer is on its way to. Items of the topmost popup itself
  // (and of its child windows) keep theirs.
  const ImGuiContext& g = *GImGui;
  if (g.OpenPopupStack.Size == 0) return true;
  const ImGuiWindow* top = g.OpenPopupStack.back().Window;
  if (!top) return false;  // opened this frame, not drawn yet
  // Walks from the current window up through its parents. An item in a child window of the topmost
  // popup reaches it and is allowed; one in the window beneath runs out of parents and is not.
  for (const ImGuiWindow* w = g.CurrentWindow; w; w = w->ParentWindow)
    if (w == top) return true;
  return false;
}

void tooltip(std::string_view text) {
  if (!tooltip_allowed()) return;
  {
    TooltipScope tip;
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  if (DrawRecord::enabled()) {
    // The tooltip's own box is not measured: both corners are the pointer position, also for
    // tooltip_above.
    const ImVec2 at = ImGui::GetMousePos();
    DrawRecord::note({DrawnItem::Kind::Tooltip, std::string(text), at, at, 0, 0, {}});
  }
}

void tooltip_above(std::string_view text, ImVec2 item_min) {
  // Checked before the position is set, because ImGui holds that position for the next window
  // begun; if tooltip then returned early, another window would take it.
  if (!tooltip_allowed()) return;
  // The pivot (0, 1) places the tooltip's bottom left corner 4 pixels above the item's top.
  ImGui::SetNextWindowPos(ImVec2(item_min.x, item_min.y - 4), ImGuiCond_Always, ImVec2(0, 1));
  tooltip(text);
}

void centred_label(TextStyle style, std::uint32_t c, std::string_view text) {
  const ImVec2 size = measure_text(style, text);
  const float avail = ImGui::GetContentRegionAvail().x;
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // With 200 pixels available and text 80 wide, the shift is 60. Text wider than the room gives a
  // negative shift and sticks out equally on both sides.
  pos.x += (avail - size.x) * 0.5f;
  draw_text(ImGui::GetWindowDrawList(), pos, style, c, text);
  // Painting into the draw list does not move the layout cursor, so the dummy reserves the text's
  // size for what follows.
  ImGui::Dummy(size);
}

}  // namespace tovra::app
