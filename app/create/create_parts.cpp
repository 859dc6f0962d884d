/*
 * Draws the small building blocks of the wizard's pages, placing them by the ImGui cursor. Wrapped
 * text takes its right edge from right_edge, which is the open panel's while a PanelScope lives
 * and the window's otherwise; g_panel carries that between the calls. What is painted straight
 * into the draw list is followed by a Dummy, so that the layout makes room for it.
 */
#include "app/create/create_parts.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/form_controls.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"

namespace tovra::app::create {
namespace {

float pt(float points) { return points * fonts().scale(); }

// The panel being drawn: its left top, its right edge for wrapping (0: none).
struct OpenPanel {
  ImVec2 min;
  float right = 0;
};
// Holds one panel at a time: a panel opened inside another would replace it and then clear it, so
// panels may not nest.
std::optional<OpenPanel> g_panel;

float right_edge() {
  if (g_panel) return g_panel->right;
  return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

void note_rect(std::string_view role, ImVec2 min, ImVec2 max, std::uint32_t colour = 0) {
  if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, std::string(role), min, max, 0, colour, {}});
}

}  // namespace

void text(std::string_view t, std::uint32_t c, TextStyle style) {
  // Measured from the cursor, so indented text still wraps at the same right edge; at least 1, so
  // the width stays positive when no room is left.
  const float width = std::max(1.0f, right_edge() - ImGui::GetCursorScreenPos().x);
  dialogs::wrapped(style, c, t, width);
}

void hint(std::string_view t) { text(t, kHintGrey, kSmall); }

void step_heading(std::uint32_t number, std::string_view title) {
  dialogs::space(10);
  const float cell = pt(22);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 c(min.x + cell / 2, min.y + cell / 2);
  ImDrawList* l = ImGui::GetWindowDrawList();
  l->AddCircleFilled(c, pt(11), rgb(0x3a312b), 32);
  const std::string n = fmt::format("{}", number);
  constexpr TextStyle kNumber{12, Family::Bold};
  const ImVec2 ns = measure_text(kNumber, n);
  draw_text(l, ImVec2(c.x - ns.x / 2, c.y - ns.y / 2), kNumber, kAmber, n);
  note_rect("step-number", min, ImVec2(min.x + cell, min.y + cell), kAmber);
  ImGui::Dummy(ImVec2(cell, cell));
  ImGui::SameLine(0, pt(8));
  const ImVec2 ts = measure_text(kStrong, title);
  // Centres the title on the number's circle: a title 16 high in a cell of 22 starts 3 lower.
  const ImVec2 at(ImGui::GetCursorScreenPos().x, min.y + (cell - ts.y) / 2);
  draw_text(l, at, kStrong, kLight, title);
  ImGui::Dummy(ImVec2(ts.x, cell));
}

PanelScope::PanelScope(std::string_view role, PanelLook look) : role_(role), look_(look) {
  ImDrawList* l = ImGui::GetWindowDrawList();
  // The fill must lie behind the contents, yet its height is known only once they are drawn. So
  // the contents go into channel 1, and the destructor draws the fill into channel 0, which the
  // merge puts underneath.
  l->ChannelsSplit(2);
  l->ChannelsSetCurrent(1);
  const float margin = pt(10);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Read before g_panel is set, so this is the window's edge. With a left of 100, an edge of 680
  // and a scale of 1, the contents run from 110 to 670, which is the 560 that panel_inner_width
  // gives.
  const float right = right_edge();
  g_panel = OpenPanel{at, right - margin};
  ImGui::SetCursorScreenPos(ImVec2(at.x + margin, at.y + margin));
  ImGui::BeginGroup();
}

float panel_inner_width() {
  return g_panel ? std::max(1.0f, g_panel->right - g_panel->min.x - pt(10)) : ImGui::GetContentRegionAvail().x;
}

PanelScope::~PanelScope() {
  const PanelLook& look = look_;
  ImGui::EndGroup();
  const float margin = pt(10);
  const ImVec2 min = g_panel ? g_panel->min : ImGui::GetItemRectMin();
  const float right = g_panel ? g_panel->right + margin : ImGui::GetItemRectMax().x + margin;
  const ImVec2 max(right, ImGui::GetItemRectMax().y + margin);
  g_panel.reset();
  ImDrawList* l = ImGui::GetWindowDrawList();
  l->ChannelsSetCurrent(0);
  l->AddRectFilled(min, max, rgb(look.fill), pt(look.rounding));
  if (look.border) l->AddRect(min, max, rgb(*look.border), pt(look.rounding), 0, 1);
  l->ChannelsMerge();
  note_rect(role_, min, max, look.fill);
  // Sets the cursor below the bottom margin, which the group didn't cover; the Dummy without
  // height then makes the layout count the panel's full width.
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  ImGui::Dummy(ImVec2(max.x - min.x, 0));
}

void error_panel(std::string_view message, const std::optional<std::string>& advice) {
  PanelScope panel("panel:error", kErrorPanel);
  text(message, kLight);
  if (advice) text(*advice, kGrey, kSmall);
}

void code_box(std::string_view t, std::vector<UiAction>& actions) {
  // Each box has a button with the same label, so the text serves as the id that tells them apart;
  // two boxes with equal text in one place would share it.
  IdScope id(t);
  {
    PanelScope panel("panel:code", kCodePanel);
    text(t, kLight, kCode);
  }
  dialogs::space(4);
  // The action owns its text because it outlives the view: the manual page's commands are gone
  // when that page returns.
  if (dialogs::plain("Copy")) actions.push_back(action::CopyText{std::string(t)});
}

FieldResponse masked_field(std::string_view id, std::string& buffer, std::string_view hint_text, float width,
                           bool enabled) {
  IdScope scope(id);
  FieldResponse r;
  {
    StyleVars padding(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
    ImGui::SetNextItemWidth(width > 0 ? width : ImGui::GetContentRegionAvail().x);
    DisabledScope disabled(!enabled);
    const std::string h(hint_text);
    // With this flag Enter makes the call return true and typing doesn't, so edits are read from
    // IsItemEdited; the item queries below must come before another item is drawn.
    r.submitted = ImGui::InputTextWithHint("##masked", h.c_str(), &buffer,
                                           ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
  }
  r.changed = ImGui::IsItemEdited();
  r.focused = ImGui::IsItemFocused();
  r.lost_focus = ImGui::IsItemDeactivated();
  dialogs::note_item(fmt::format("field:{}", id));
  return r;
}

FieldResponse field(std::string_view id, std::string& buffer, std::string_view hint_text) {
  IdScope scope(id);
  const FieldResponse r = text_field(buffer, hint_text);
  dialogs::note_item(fmt::format("field:{}", id));
  return r;
}

bool radio(std::string_view label, bool selected) {
  const std::string l(label);
  const bool clicked = radio_control(l.c_str(), selected);
  dialogs::note_item("radio:" + l);
  return clicked;
}

SectionScope::SectionScope(std::string_view title, std::uint32_t c) {
  const std::string t(title);
  {
    StyleColours text_colour(ImGuiCol_Text, rgb(c));
    open_ = ImGui::CollapsingHeader(t.c_str());
  }
  dialogs::note_item("section:" + t);
  // The header pushes no tree level, so the indent is the only thing to undo, and the destructor
  // does that only if the section was open.
  if (open_) ImGui::Indent(pt(8));
}

SectionScope::~SectionScope() {
  if (open_) ImGui::Unindent(pt(8));
}

const std::vector<FirewallRow>& firewall_rows() {
  static const std::vector<FirewallRow> rows = {
      {"Amazon Lightsail", "the instance's Networking tab: add an IPv4 firewall rule, Custom UDP 7766"},
      {"Amazon EC2", "the instance's security group: add an inbound rule, Custom UDP, port 7766, source 0.0.0.0/0"},
      {"Google Cloud", "VPC network > Firewall: create an ingress rule for UDP 7766 from 0.0.0.0/0"},
      {"Microsoft Azure", "the VM's Networking page: add an inbound port rule for UDP 7766"},
      {"Oracle Cloud", "the subnet's security list: add an ingress rule, UDP, destination port 7766, source 0.0.0.0/0"},
      {"DigitalOcean, Hetzner, Vultr, Linode",
       "there's no firewall unless you added one; if you did, allow inbound UDP 7766 in it"},
  };
  return rows;
}

void firewall_help() {
  text("Calls and chat use UDP port 7766. Tovra opens it in the server's own firewall (ufw, firewalld or iptables), "
       "but many providers also have a firewall in their website that only you can change. If yours does, let in UDP "
       "port 7766 from anywhere (and SSH, TCP port 22, for the setup):");
  dialogs::space(4);
  for (const FirewallRow& row : firewall_rows()) {
    // The provider in light directly followed by the instruction in grey,
    // wrapped as one paragraph.
    const std::string name = fmt::format("{}: ", row.provider);
    const float width = std::max(1.0f, right_edge() - ImGui::GetCursorScreenPos().x);
    TextLayout t = TextLayout::make({{name, TextFormat{kSmall, kLight}},
                                     {std::string(row.instruction), TextFormat{kSmall, kGrey}}},
                                    width);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    t.paint(ImGui::GetWindowDrawList(), at);
    // The paint call only draws; without this item the next row would be drawn over this one.
    ImGui::Dummy(ImVec2(std::max(t.size().x, 1.0f), t.size().y));
  }
}

}  // namespace tovra::app::create
