#pragma once
// The check every image offered for sending passes (chosen, pasted or
// dropped) and the per-conversation queues it fills. Refused images are
// dropped at once and reported as error notices.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/base/chat_key.h"
#include "app/toolkit/ui_action.h"
#include "engine/engine_api.h"

namespace tovra::chat {

// Images queued per conversation, in the order they were added.
using DraftAttachments = std::map<ChatKey, std::vector<OutgoingFile>>;

inline constexpr std::size_t kMaxAttachmentBytes = 10'485'760;
inline constexpr std::size_t kMaxQueuedImages = 10;

// Queues the image for `key`, or pushes the notice that says why not.
void check_attachment(DraftAttachments& queues, const ChatKey& key, std::string name, std::vector<std::uint8_t> bytes,
                      std::vector<app::UiAction>& actions);

}  // namespace tovra::chat
