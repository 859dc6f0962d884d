/*
 * Checks an image's byte count first, so oversized data is never parsed, then its format and
 * dimensions, and either queues it or pushes one error notice.
 */
#include "app/ui/attachment_check.h"

#include <fmt/format.h>

#include "proto/image_sniff.h"

namespace tovra::chat {

void check_attachment(DraftAttachments& queues, const ChatKey& key, std::string name, std::vector<std::uint8_t> bytes,
                      std::vector<app::UiAction>& actions) {
  auto refuse = [&](std::string text) { actions.push_back(app::action::ShowNotice{std::move(text), true}); };
  if (bytes.size() > kMaxAttachmentBytes) return refuse(fmt::format("{} is over 10 MB.", name));
  if (!control::image_mime(bytes)) return refuse(fmt::format("{} isn't a PNG, JPEG, GIF or WebP image.", name));
  if (!control::image_allowed(bytes))
    return refuse(fmt::format("{} is too large (at most 8192 pixels across; animated GIFs at most 4096).", name));
  // Indexing creates a missing queue, so it waits until the checks have passed: a refused image
  // leaves no empty entry behind.
  std::vector<OutgoingFile>& queue = queues[key];
  if (queue.size() >= kMaxQueuedImages) return refuse("You can send up to 10 images at a time.");
  queue.push_back(OutgoingFile{std::move(name), std::move(bytes)});
}

}  // namespace tovra::chat
