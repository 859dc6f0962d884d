#include "app/toolkit/page_holders.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"

namespace tovra::app::dialogs {

void settings_page_holder(std::uint32_t& page, const std::function<void(std::uint32_t&)>& pages) { pages(page); }

void emoji_grid_holder(const std::function<void()>& cells) {
  const float s = fonts().scale();
  // A cell's padding is on both of its sides: half a gap each.
  StyleVars padding(ImGuiStyleVar_CellPadding, ImVec2(kEmojiGridColumnGap * s / 2, kEmojiGridRowGap * s / 2));
  if (TableScope grid("emoji-grid", kEmojiGridColumns, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchSame);
      grid)
    cells();
}

void wizard_page_holder(const std::function<void()>& page) {
  // The page's widgets size themselves from the content region: narrowing
  // it keeps them off the margin.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float margin = kWizardRightMargin * fonts().scale();
  const float work = w->WorkRect.Max.x, content = w->ContentRegionRect.Max.x;
  w->WorkRect.Max.x -= margin;
  w->ContentRegionRect.Max.x -= margin;
  {
    ClipRectScope clip(w->ClipRect.Min, ImVec2(w->WorkRect.Max.x, w->ClipRect.Max.y), true);
    GroupScope group;
    page();
  }
  w->WorkRect.Max.x = work;
  w->ContentRegionRect.Max.x = content;
}

}  // namespace tovra::app::dialogs
