// Tooltips and open popups, headless: while a menu or drop-down is open, the
// items under it show no tooltip (it would cover the menu's entries); the
// menu's own entries keep theirs.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using namespace app;

class TooltipRule : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    DrawRecord::set_enabled(true);
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    Headless::TearDown();
  }
  // One frame: a row that always wants its tooltip, and, when `menu`, a
  // popup opened over it whose entry wants one too. The tooltips drawn.
  std::vector<std::string> frame(bool menu, bool open_now = false, bool close_now = false) {
    DrawRecord::begin_frame();
    begin(ImVec2(40, 40));
    tooltip("row");
    if (open_now) ImGui::OpenPopup("menu");
    if (menu && ImGui::BeginPopup("menu")) {
      ImGui::TextUnformatted("Invite…");
      tooltip("entry");
      if (close_now) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    end();
    DrawRecord::end_frame();
    std::vector<std::string> out;
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Tooltip) out.push_back(d.text);
    return out;
  }
};

TEST_F(TooltipRule, NoTooltipUnderAnOpenMenu) {
  EXPECT_EQ(frame(false), std::vector<std::string>{"row"});
  frame(true, true);
  // While the menu is open only its entry has a tooltip, frame after frame.
  EXPECT_EQ(frame(true), std::vector<std::string>{"entry"});
  EXPECT_EQ(frame(true), std::vector<std::string>{"entry"});
  // Closed: the row's is back.
  frame(true, false, true);
  EXPECT_EQ(frame(false), std::vector<std::string>{"row"});
}

}  // namespace
}  // namespace tovra::test
