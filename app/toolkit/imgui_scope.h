#pragma once
// Scope guards for the toolkit's paired calls, so an early return or a
// thrown exception never leaves its stacks unbalanced.
//
// Two families, because the toolkit treats them differently:
// - Always closed: Begin/End, BeginChild/EndChild, BeginGroup/EndGroup,
//   BeginDisabled/EndDisabled, BeginTooltip/EndTooltip, Indent/Unindent and
//   every Push/Pop, a draw list's clip rectangles included.
//   The guard's destructor always makes the closing call, even when Begin
//   returned false (the window is collapsed or clipped).
// - Closed only when open: BeginPopup*, BeginCombo, BeginMenu, BeginTable.
//   The closing call is made only when the opening one returned true.
// Guards that may be open test as bool; draw inside only when true.
//
// Thread: the interface thread, like every toolkit call. Guards are neither
// copied nor moved: each closes exactly what it opened, where it opened it.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/toolkit/draw.h"
#include "app/toolkit/layout.h"

namespace tovra::app {

class ScopeGuard {
 public:
  ScopeGuard() = default;
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
};

// --- always closed -------------------------------------------------------

class WindowScope : ScopeGuard {
 public:
  explicit WindowScope(const char* name, bool* p_open = nullptr, ImGuiWindowFlags flags = 0)
      : visible_(ImGui::Begin(name, p_open, flags)) {}
  ~WindowScope() { ImGui::End(); }
  // False when the window is collapsed or fully clipped: skip its contents.
  explicit operator bool() const { return visible_; }

 private:
  bool visible_;
};

class ChildScope : ScopeGuard {
 public:
  ChildScope(const char* id, ImVec2 size = ImVec2(0, 0), bool border = false, ImGuiWindowFlags flags = 0)
      : visible_(ImGui::BeginChild(id, size, border, flags)) {}
  ChildScope(ImGuiID id, ImVec2 size = ImVec2(0, 0), bool border = false, ImGuiWindowFlags flags = 0)
      : visible_(ImGui::BeginChild(id, size, border, flags)) {}
  ~ChildScope() { ImGui::EndChild(); }
  explicit operator bool() const { return visible_; }

 private:
  bool visible_;
};

class GroupScope : ScopeGuard {
 public:
  GroupScope() { ImGui::BeginGroup(); }
  ~GroupScope() { ImGui::EndGroup(); }
};

class DisabledScope : ScopeGuard {
 public:
  explicit DisabledScope(bool disabled = true) { ImGui::BeginDisabled(disabled); }
  ~DisabledScope() { ImGui::EndDisabled(); }
};

class TooltipScope : ScopeGuard {
 public:
  TooltipScope() { ImGui::BeginTooltip(); }
  ~TooltipScope() { ImGui::EndTooltip(); }
};

class IdScope : ScopeGuard {
 public:
  explicit IdScope(int id) { ImGui::PushID(id); }
  explicit IdScope(const char* id) { ImGui::PushID(id); }
  explicit IdScope(const std::string& id) { ImGui::PushID(id.c_str()); }
  explicit IdScope(std::string_view id) { ImGui::PushID(id.data(), id.data() + id.size()); }
  explicit IdScope(const void* id) { ImGui::PushID(id); }
  ~IdScope() { ImGui::PopID(); }
};

// Any number of colours, pushed one by one and popped together.
class StyleColours : ScopeGuard {
 public:
  StyleColours() = default;
  StyleColours(ImGuiCol idx, ImVec4 colour) { push(idx, colour); }
  StyleColours(ImGuiCol idx, ImU32 colour) { push(idx, colour); }
  ~StyleColours() { pop(); }
  void push(ImGuiCol idx, ImVec4 colour) {
    ImGui::PushStyleColor(idx, colour);
    ++count_;
  }
  void push(ImGuiCol idx, ImU32 colour) {
    ImGui::PushStyleColor(idx, colour);
    ++count_;
  }
  // Pops early what was pushed so far (colours meant only for a Begin).
  void pop() {
    if (count_) ImGui::PopStyleColor(count_);
    count_ = 0;
  }

 private:
  int count_ = 0;
};

// Any number of style variables, pushed one by one and popped together.
class StyleVars : ScopeGuard {
 public:
  StyleVars() = default;
  StyleVars(ImGuiStyleVar idx, float value) { push(idx, value); }
  StyleVars(ImGuiStyleVar idx, ImVec2 value) { push(idx, value); }
  ~StyleVars() { pop(); }
  void push(ImGuiStyleVar idx, float value) {
    ImGui::PushStyleVar(idx, value);
    ++count_;
  }
  void push(ImGuiStyleVar idx, ImVec2 value) {
    ImGui::PushStyleVar(idx, value);
    ++count_;
  }
  // Pops early what was pushed so far (variables meant only for a Begin).
  void pop() {
    if (count_) ImGui::PopStyleVar(count_);
    count_ = 0;
  }

 private:
  int count_ = 0;
};

class FontScope : ScopeGuard {
 public:
  explicit FontScope(ImFont* font) { ImGui::PushFont(font); }
  ~FontScope() { ImGui::PopFont(); }
};

class ClipRectScope : ScopeGuard {
 public:
  ClipRectScope(ImVec2 min, ImVec2 max, bool intersect_with_current) {
    ImGui::PushClipRect(min, max, intersect_with_current);
  }
  ~ClipRectScope() { ImGui::PopClipRect(); }
};

// A clip rectangle on one draw list, which keeps its own stack apart from
// the window's (ClipRectScope).
class DrawClipScope : ScopeGuard {
 public:
  DrawClipScope(ImDrawList* list, ImVec2 min, ImVec2 max, bool intersect_with_current) : list_(list) {
    list_->PushClipRect(min, max, intersect_with_current);
  }
  ~DrawClipScope() { pop(); }
  // Pops early, where the drawing inside the rectangle ends before the scope.
  void pop() {
    if (list_) list_->PopClipRect();
    list_ = nullptr;
  }

 private:
  ImDrawList* list_;
};

// A texture on one draw list for the primitives written while it lives.
class DrawTextureScope : ScopeGuard {
 public:
  DrawTextureScope(ImDrawList* list, ImTextureID texture) : list_(list) { list_->PushTextureID(texture); }
  ~DrawTextureScope() { list_->PopTextureID(); }

 private:
  ImDrawList* list_;
};

// Indents the cursor by `width` pixels. Zero indents nothing (the toolkit's
// own Indent(0) would use the style's spacing).
class IndentScope : ScopeGuard {
 public:
  explicit IndentScope(float width) : width_(width) {
    if (width_ != 0) ImGui::Indent(width_);
  }
  ~IndentScope() {
    if (width_ != 0) ImGui::Unindent(width_);
  }

 private:
  float width_;
};

class ItemWidthScope : ScopeGuard {
 public:
  explicit ItemWidthScope(float width) { ImGui::PushItemWidth(width); }
  ~ItemWidthScope() { ImGui::PopItemWidth(); }
};

class TextWrapScope : ScopeGuard {
 public:
  explicit TextWrapScope(float wrap_pos_x = 0.0f) { ImGui::PushTextWrapPos(wrap_pos_x); }
  ~TextWrapScope() { ImGui::PopTextWrapPos(); }
};

// --- closed only when open ------------------------------------------------

class PopupScope : ScopeGuard {
 public:
  explicit PopupScope(const char* id, ImGuiWindowFlags flags = 0) : open_(ImGui::BeginPopup(id, flags)) {}
  ~PopupScope() {
    if (open_) ImGui::EndPopup();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

class PopupModalScope : ScopeGuard {
 public:
  explicit PopupModalScope(const char* name, bool* p_open = nullptr, ImGuiWindowFlags flags = 0)
      : open_(ImGui::BeginPopupModal(name, p_open, flags)) {}
  ~PopupModalScope() {
    if (open_) ImGui::EndPopup();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

class ComboScope : ScopeGuard {
 public:
  ComboScope(const char* label, const char* preview, ImGuiComboFlags flags = 0)
      : open_(ImGui::BeginCombo(label, preview, flags)) {}
  ~ComboScope() {
    if (open_) ImGui::EndCombo();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

class MenuScope : ScopeGuard {
 public:
  explicit MenuScope(const char* label, bool enabled = true) : open_(ImGui::BeginMenu(label, enabled)) {}
  ~MenuScope() {
    if (open_) ImGui::EndMenu();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

class TableScope : ScopeGuard {
 public:
  TableScope(const char* id, int columns, ImGuiTableFlags flags = 0, ImVec2 outer_size = ImVec2(0, 0),
             float inner_width = 0.0f)
      : open_(ImGui::BeginTable(id, columns, flags, outer_size, inner_width)) {}
  ~TableScope() {
    if (open_) ImGui::EndTable();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// A fixed, undecorated toolkit window filling one panel with its colour.
class PanelWindow : ScopeGuard {
 public:
  explicit PanelWindow(const PanelRect& p) {
    fill_rect(ImGui::GetBackgroundDrawList(), p.min, p.max, p.fill, 0, panel_name(p.role));
    ImGui::SetNextWindowPos(p.min);
    ImGui::SetNextWindowSize(ImVec2(p.max.x - p.min.x, p.max.y - p.min.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));  // the fill is drawn above
    const std::string id(panel_name(p.role));
    ImGui::Begin(id.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
  }
  ~PanelWindow() {
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
  }
};

}  // namespace tovra::app
