// The dialogs' page holders, headless: the wizard's page keeps 12 points
// clear on the right, the emoji grid keeps 4 columns, the settings holder
// hands its page through.
#include "app/toolkit/page_holders.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using namespace app;

class PageHolders : public Headless {};

TEST_F(PageHolders, WizardPageStaysOffTheRightMargin) {
  begin();
  const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
  float page_right = 0, avail = 0;
  dialogs::wizard_page_holder([&] {
    avail = ImGui::GetContentRegionAvail().x;
    ImGui::Button("wide", ImVec2(-FLT_MIN, 0));  // as wide as the page allows
    page_right = ImGui::GetItemRectMax().x;
  });
  // The region is whole again after the page.
  const float after = ImGui::GetContentRegionAvail().x;
  end();
  EXPECT_FLOAT_EQ(page_right, right - dialogs::kWizardRightMargin);
  EXPECT_FLOAT_EQ(after, avail + dialogs::kWizardRightMargin);
}

TEST_F(PageHolders, EmojiGridKeepsFourColumns) {
  for (int emoji : {1, 4, 9}) {
    begin();
    int columns = 0, rows = 0;
    dialogs::emoji_grid_holder([&] {
      columns = ImGui::TableGetColumnCount();
      for (int i = 0; i < emoji; ++i) {
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("e");
      }
      rows = ImGui::TableGetRowIndex() + 1;
    });
    end();
    EXPECT_EQ(columns, 4);
    EXPECT_EQ(rows, (emoji + 3) / 4) << emoji;
  }
}

TEST_F(PageHolders, SettingsHolderHandsThePageThrough) {
  std::uint32_t page = 3;
  dialogs::settings_page_holder(page, [](std::uint32_t& p) { p = p == 3 ? 5 : 0; });
  EXPECT_EQ(page, 5u);
}

}  // namespace
}  // namespace tovra::test
