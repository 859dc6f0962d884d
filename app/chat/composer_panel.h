#pragma once
// The composer panel at the bottom of a conversation and the rounded box
// inside it. `composer_panel` draws the blocked notice alone, or the typing
// line, the box and, after it, the typing signal and the stored draft;
// `composer_box` draws the queued images, the reply bar, turns a GIF command
// into the opened picker, the suggestion box with its keys, and the input
// row.
//
// Thread: the GUI thread, under the frame's read lock.
#include <chrono>
#include <optional>
#include <string>

#include "app/chat/composer.h"

namespace tovra::chat {

// A typing signal goes out at most this often, for all conversations
// together.
inline constexpr auto kTypingSignalEvery = std::chrono::seconds(3);

// Whether a changed, non-empty draft sends a typing signal now: none sent
// yet, or the last one more than 3 s ago (3 s exactly is not enough).
bool typing_signal_due(std::optional<std::chrono::steady_clock::time_point> last_sent,
                       std::chrono::steady_clock::time_point now);

// The whole panel of the conversation in `in`.
void composer_panel(const ComposerInputs& in);
// The box's body; edits `draft`.
void composer_box(const ComposerInputs& in, std::string& draft);

}  // namespace tovra::chat
