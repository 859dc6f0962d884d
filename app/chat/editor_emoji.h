#pragma once
// Message text in a text editor with emoji as pictures, the same for the
// composer and the inline message editor: the runs the editor lays the text
// out with (one blank square per emoji, as message text has) and the
// painting of each emoji over its square once the editor is drawn.
//
// Thread: the GUI thread, inside a frame.
#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_text.h"
#include "app/text/text_editor.h"
#include "app/text/text_layout.h"

namespace tovra::chat {

// The editor's runs for message text at 14.5 points; an empty text keeps its
// one empty row.
std::function<std::vector<app::TextRun>(const std::string&)> message_editor_runs();

// Paints the emoji of `text` over their squares in the editor `r` drew,
// clipped to the editor; each painted square is recorded as `role`.
void paint_editor_emoji(ImDrawList* list, const app::TextEditorResponse& r, const std::string& text,
                        const emoji::TextureLookup& lookup, std::string_view role);

}  // namespace tovra::chat
