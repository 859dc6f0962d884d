#pragma once
// The clipboard's picture offered to a conversation (Ctrl+V and the
// composer menu's Paste): one that fits the size rule goes through the
// attachment check as "pasted-image.png"; one that does not becomes an
// error notice.
//
// Thread: the GUI thread.
#include <optional>
#include <string>
#include <vector>

#include "app/base/chat_key.h"
#include "app/images/clipboard_image.h"
#include "app/toolkit/ui_action.h"

namespace tovra::app {
struct FrameContext;
}

namespace tovra::chat {

struct ComposerState;

inline constexpr const char* kPastedImageName = "pasted-image.png";

// The notice for a picture the rule refuses; none when it fits.
std::optional<std::string> clipboard_refusal(images::ClipboardFit fit);

// Reads the clipboard through the composer's seam (the X clipboard unless
// a test put its own).
std::optional<images::ClipboardPicture> clipboard_picture(const ComposerState& composer);

void paste_clipboard_picture(const app::FrameContext& ctx, const ChatKey& key, images::ClipboardPicture picture,
                             std::vector<app::UiAction>& actions);

}  // namespace tovra::chat
