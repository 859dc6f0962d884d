// Check boxes, radio buttons and sliders as the dialogs, menus and settings
// draw them, headless: an unchecked box or radio shows the theme's outline
// over the idle fill; a slider's value stands clear of its track (and so of
// its grab) at either end and in between.
#include "app/toolkit/form_controls.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "app/create/create_parts.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using namespace app;

class FormControls : public Headless {
 protected:
  // Draws `control` in a fresh frame; the vertices it added inside the
  // first frame-high square of the item it leaves.
  Vertices box_of(const std::function<void()>& control) {
    ImDrawList* l = begin();
    const int first = l->VtxBuffer.Size;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    control();
    const float side = ImGui::GetFrameHeight();
    Vertices all = Vertices::since(l, first), in_box;
    for (const auto& v : all.v)
      if (v.pos.x >= at.x - 1 && v.pos.x <= at.x + side + 1 && v.pos.y >= at.y - 1 && v.pos.y <= at.y + side + 1)
        in_box.v.push_back(v);
    end();
    return in_box;
  }
  static std::size_t with_colour(const Vertices& v, std::uint32_t rrggbb) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.size(); ++i) n += v.col(i) == rgb(rrggbb);
    return n;
  }
};

TEST_F(FormControls, UncheckedBoxesAndRadiosShowTheThemesOutline) {
  bool off = false;
  const std::pair<const char*, std::function<void()>> controls[] = {
      {"dialog check box", [&] { dialogs::checkbox("c", off, "Automatic gain control"); }},
      {"wizard radio", [&] { create::radio("On my own machine", false); }},
      {"menu check box", [&] { checkbox_control("Mute", &off); }},
      {"settings radio", [&] {
         int mode = 0;
         radio_control("Push to talk", &mode, 1);
       }},
  };
  for (const auto& [name, control] : controls) {
    const Vertices box = box_of(control);
    EXPECT_GT(with_colour(box, colour::kLine), 0u) << name;
    EXPECT_GT(with_colour(box, widget_visuals(WidgetState::Inactive).fill), 0u) << name;
  }
}

TEST_F(FormControls, ASlidersValueStandsClearOfItsTrack) {
  DrawRecord::set_enabled(true);
  for (float v : {0.0f, 70.0f, 200.0f}) {
    DrawRecord::begin_frame();
    begin();
    ImGui::SetNextItemWidth(250);
    float value = v;
    slider_control("##volume", &value, 0, 200, "%.0f%%");
    end();
    DrawRecord::end_frame();
    const DrawnItem* track = nullptr;
    const DrawnItem* text = nullptr;
    for (const auto& d : DrawRecord::last_frame()) {
      if (d.text == "slider-track:##volume") track = &d;
      if (d.kind == DrawnItem::Kind::Text && d.text == fmt::format("{:.0f}%", v)) text = &d;
    }
    ASSERT_TRUE(track && text) << v;
    EXPECT_GT(text->min.x, track->max.x) << v;
    EXPECT_LE(text->max.x, track->min.x + 250 + 0.5f) << v;  // within the width given
    EXPECT_EQ(text->colour, colour::kText);
  }
  DrawRecord::set_enabled(false);
}

}  // namespace
}  // namespace tovra::test
