/*
 * Lays out the server's emoji page: rules, upload button with the count in use, then the list in a
 * scroll area. Edits and removals come back through actions, while an upload goes straight to the
 * image chooser.
 */
#include "app/dialogs/emoji_tab.h"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/dialogs/emoji_list.h"
#include "app/images/file_choosers.h"
#include "app/toolkit/imgui_scope.h"

namespace tovra::app::dialogs {

// 30 for the header plus 40 a row, up to the cap: 3 emoji give 150, 8 give 350, and 9 would give
// 390 and so get 380. The caller applies the font scale.
float emoji_list_height(std::size_t count) { return std::min(static_cast<float>(count) * 40 + 30, 380.0f); }

void emoji_tab(std::map<std::string, std::string>& drafts, const PictureSource& pictures, const state::ServerState& server,
               std::vector<UiAction>& actions) {
  muted(fmt::format("Add up to {} emoji anyone in this server can use, by typing :name: or from the emoji picker. "
                    "PNG, JPEG, WebP or GIF (animated GIFs move). Names are letters, numbers and underscores.",
                    kCustomEmojiLimit));
  space(8);
  const std::string used = fmt::format("{} of {} used", server.info.emojis.size(), kCustomEmojiLimit);
  {
    ButtonRow row;
    row.place(primary_size("Upload emoji", ImVec2(0, 0)));
    // The server refuses past its limit; the tab never counts against it.
    if (primary("Upload emoji", ImVec2(0, 0)))
      images::request_image_pick(images::pick::CustomEmoji{server.key}, true, [] {});
    row.place(measure_text(kHintText, used));
    label(kHintText, kHintColour, used);
  }
  space(8);
  // Leaves before the scroll area is made, so an empty server shows no header row without entries.
  if (server.info.emojis.empty()) {
    label(kBodyText, kHintColour, "No emoji yet.");
    return;
  }
  const float k = fonts().scale();
  // The scope tests false when the child has nothing to draw, which skips building the rows.
  if (ChildScope list("emoji-list", ImVec2(0, emoji_list_height(server.info.emojis.size()) * k)); list)
    custom_emoji_grid(server, drafts, pictures, actions);
}

}  // namespace tovra::app::dialogs
