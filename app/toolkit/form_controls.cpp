#include "app/toolkit/form_controls.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"

namespace tovra::app {
namespace {

// The idle box of the theme's widget table with the theme's outline.
class OutlinedFrame {
 public:
  OutlinedFrame() {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, rgb_vec(colour::kLine));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb_vec(widget_visuals(WidgetState::Inactive).fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, rgb_vec(widget_visuals(WidgetState::Hovered).fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, rgb_vec(widget_visuals(WidgetState::Active).fill));
  }
  ~OutlinedFrame() {
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
  }
  OutlinedFrame(const OutlinedFrame&) = delete;
  OutlinedFrame& operator=(const OutlinedFrame&) = delete;
};

template <class T>
std::string formatted(const char* format, T v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The track without its text, then the value after it, right-aligned in the
// room of the widest end's text so it does not jump while dragging.
template <class T, class Slide>
bool slider_with_value(const char* id, T* value, T min, T max, const char* format, Slide slide) {
  const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
  const float room = std::max(measure_text(kBodyText, formatted(format, min)).x,
                              measure_text(kBodyText, formatted(format, max)).x);
  const float total = ImGui::CalcItemWidth();
  ImGui::SetNextItemWidth(std::max(40 * fonts().scale(), total - room - gap));
  bool changed = false;
  {
    StyleColours hidden(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    changed = slide();
  }
  const ImVec2 frame_min = ImGui::GetItemRectMin(), frame_max = ImGui::GetItemRectMax();
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, std::string("slider-track:") + id, frame_min, frame_max, 0, 0, {}});
  const std::string text = formatted(format, *value);
  const ImVec2 size = measure_text(kBodyText, text);
  // In the room the track left, without an item of its own: the slider stays
  // the last item for whoever reads its place.
  draw_text(ImGui::GetWindowDrawList(), ImVec2(frame_max.x + gap + room - size.x, (frame_min.y + frame_max.y - size.y) / 2),
            kBodyText, colour::kText, text);
  return changed;
}

}  // namespace

bool checkbox_control(const char* label, bool* value) {
  const OutlinedFrame frame;
  return ImGui::Checkbox(label, value);
}

bool radio_control(const char* label, bool active) {
  const OutlinedFrame frame;
  return ImGui::RadioButton(label, active);
}

bool radio_control(const char* label, int* value, int button_value) {
  const OutlinedFrame frame;
  return ImGui::RadioButton(label, value, button_value);
}

bool slider_control(const char* id, float* value, float min, float max, const char* format) {
  return slider_with_value(id, value, min, max, format, [&] {
    return ImGui::SliderFloat(id, value, min, max, format, ImGuiSliderFlags_NoInput);
  });
}

bool slider_control(const char* id, int* value, int min, int max, const char* format) {
  return slider_with_value(id, value, min, max, format, [&] {
    return ImGui::SliderInt(id, value, min, max, format, ImGuiSliderFlags_NoInput);
  });
}

}  // namespace tovra::app
