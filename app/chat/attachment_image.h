#pragma once
// One picture attached to a message: a box sized from the stored
// dimensions before any byte has arrived, a spinner while the file
// downloads and decodes (through the engine's file cache and the picture
// cache, whose worker decodes it under the cache's limits, off this
// thread), "Image unavailable" when it cannot be had, else the picture
// fitted into the box (animated for a GIF). Hovering names the file and its
// size; a click opens the image viewer.
//
// Thread: the GUI thread, under the frame's read lock.
#include <string>

#include "proto/records.h"

namespace tovra::app {
struct DialogState;
struct FrameContext;
}

namespace tovra::chat {

inline constexpr std::uint32_t kAttachmentFill = 0x2f2823;
inline constexpr const char* kImageUnavailable = "Image unavailable";

// `available`: the column's width in pixels the box is sized for (below 0:
// the width left at the cursor).
void attachment_image(const app::FrameContext& ctx, app::DialogState& dialog_state, const std::string& server_key,
                      const Attachment& attachment, float available = -1);

}  // namespace tovra::chat
