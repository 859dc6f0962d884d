#pragma once
// The holders three dialogs put their changing content in: the settings
// window's page area, the custom-emoji grid of the server settings' Emoji
// page, and the create-a-server wizard's page area. Each runs once a frame
// inside its dialog's container, owns nothing and adds only its layout.
//
// Thread: the GUI thread.
#include <cstdint>
#include <functional>

namespace tovra::app::dialogs {

// Hands the page state, unchanged, to the settings pages.
void settings_page_holder(std::uint32_t& page, const std::function<void(std::uint32_t&)>& pages);

// Columns and gaps of the custom-emoji grid.
inline constexpr int kEmojiGridColumns = 4;
inline constexpr float kEmojiGridColumnGap = 12;
inline constexpr float kEmojiGridRowGap = 6;
// Lays the rows `cells` draws into a grid of 4 columns with striped rows;
// `cells` moves to each next cell with ImGui::TableNextColumn.
void emoji_grid_holder(const std::function<void()>& cells);

// The wizard's page, kept 12 points clear of the right edge.
inline constexpr float kWizardRightMargin = 12;
void wizard_page_holder(const std::function<void()>& page);

}  // namespace tovra::app::dialogs
