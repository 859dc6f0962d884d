/*
 * Checks that the scope guards undo what they pushed on ImGui's stacks, whether a block ends
 * normally, by an early return or after a pop by hand. A snapshot of stack sizes is taken before
 * the guards, compared inside them, and compared again once their destructors have run. Snapshots
 * read ImGui's internal context, so they need a current window and are taken between begin() and
 * end().
 */
#include "app/toolkit/imgui_scope.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/testing/headless.h"

namespace tovra::app {
namespace {

// Every stack the guards push on, as sizes.
struct Stacks {
  int windows, colours, vars, fonts, groups, popups, disabled, ids, item_widths, wraps, clips;
  bool operator==(const Stacks&) const = default;

  // The last four sizes belong to the current window, not to the context. Two snapshots compare
  // fairly on them only when the same window is current for both.
  static Stacks now() {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* w = g.CurrentWindow;
    return Stacks{g.CurrentWindowStack.Size, g.ColorStack.Size,       g.StyleVarStack.Size,
                  g.FontStack.Size,          g.GroupStack.Size,       g.BeginPopupStack.Size,
                  g.DisabledStackSize,       w->IDStack.Size,         w->DC.ItemWidthStack.Size,
                  w->DC.TextWrapPosStack.Size, w->DrawList->_ClipRectStack.Size};
  }
};

class ImguiScope : public test::Headless {};

// Leaves from inside every always-closed guard at once; `seen` is what the
// stacks were at the deepest point.
void leave_early(Stacks& seen, bool leave) {
  WindowScope window("scoped", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ChildScope child("child", ImVec2(100, 100));
  GroupScope group;
  DisabledScope disabled;
  IdScope id("id");
  IdScope number(7);
  StyleColours colours(ImGuiCol_Text, ImVec4(1, 0, 0, 1));
  colours.push(ImGuiCol_Border, IM_COL32(0, 255, 0, 255));
  StyleVars vars(ImGuiStyleVar_Alpha, 0.5f);
  vars.push(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
  FontScope font(ImGui::GetFont());
  ItemWidthScope width(50);
  TextWrapScope wrap(80);
  ClipRectScope clip(ImVec2(0, 0), ImVec2(10, 10), true);
  // The child is the current window here, so ids, item widths, wraps and clips count its own
  // stacks. The caller therefore checks only context-wide sizes against the outer snapshot.
  seen = Stacks::now();
  if (leave) return;
  ImGui::TextUnformatted("not reached on the early path");
}

TEST_F(ImguiScope, AnEarlyReturnLeavesEveryStackAsItWas) {
  for (bool leave : {true, false}) {
    begin();
    const Stacks before = Stacks::now();
    Stacks inside{};
    leave_early(inside, leave);
    EXPECT_EQ(Stacks::now(), before) << leave;
    // Two more, because the window and the child inside it each push one entry.
    EXPECT_EQ(inside.windows, before.windows + 2);
    EXPECT_EQ(inside.colours, before.colours + 2);
    EXPECT_EQ(inside.vars, before.vars + 2);
    EXPECT_EQ(inside.groups, before.groups + 1);
    EXPECT_EQ(inside.disabled, before.disabled + 1);
    EXPECT_EQ(inside.fonts, before.fonts + 1);
    end();
  }
}

TEST_F(ImguiScope, PopupsCombosAndMenusCloseOnlyWhenTheyOpened) {
  begin();
  const Stacks before = Stacks::now();
  {
    PopupScope closed("never-opened");
    EXPECT_FALSE(closed);
    EXPECT_EQ(Stacks::now(), before);
  }
  EXPECT_EQ(Stacks::now(), before);
  {
    ComboScope combo("##shut", "face");
    EXPECT_FALSE(combo);
  }
  EXPECT_EQ(Stacks::now(), before);
  // This only requests the popup; the guard below begins it in the same frame. Both calls must run
  // at the same ID stack level, or the name hashes to another popup.
  ImGui::OpenPopup("opened");
  {
    PopupScope open("opened");
    EXPECT_TRUE(open);
    EXPECT_EQ(Stacks::now().popups, before.popups + 1);
    {
      // Inside a popup a menu that isn't hovered stays shut.
      MenuScope menu("sub");
      EXPECT_FALSE(menu);
    }
    EXPECT_EQ(Stacks::now().popups, before.popups + 1);
  }
  EXPECT_EQ(Stacks::now(), before);
  end();
}

TEST_F(ImguiScope, AnEarlyPopPopsOnce) {
  begin();
  const Stacks before = Stacks::now();
  {
    StyleVars vars(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    StyleColours colours(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    colours.pop();
    vars.pop();
    EXPECT_EQ(Stacks::now(), before);
    // A guard can be used again after pop(): its count starts over, so the destructor takes off
    // this one colour and not the one already popped.
    colours.push(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    EXPECT_EQ(Stacks::now().colours, before.colours + 1);
  }
  EXPECT_EQ(Stacks::now(), before);
  end();
}

}  // namespace
}  // namespace tovra::app
