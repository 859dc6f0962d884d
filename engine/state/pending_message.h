#pragma once
// A message on its way to the server: the local echo the interface shows
// until the server's own copy (same nonce) arrives, and the files sent with
// it. Lives in its channel's ChannelView under the shared state's lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/records.h"

namespace tovra::state {

// One file sent with a message. The bytes are shared (never copied) between
// the pending entry, the upload and the file cache, so the interface can
// draw a preview while the upload runs.
struct PendingAttachment {
  std::string name;
  std::shared_ptr<const Bytes> bytes;
};

// The local echo of a message being sent. It leaves its view when the
// server's message_created with the same nonce arrives, when the user
// discards it, or with the view of a deleted channel; a failed one stays
// (with its failure) until discarded.
struct PendingMessage {
  std::optional<std::int64_t> reply_to;
  std::string nonce;  // 12 characters: 9 random bytes as URL-safe Base64
  std::string text;   // trimmed of white space at both ends
  std::vector<PendingAttachment> attachments;
  std::optional<std::string> failure;  // why sending failed
  std::optional<std::string> status;   // progress, e.g. "Uploading 1 of 2…"
  std::int64_t created_at = 0;         // Unix milliseconds
};

}  // namespace tovra::state

namespace tovra {

// A file the caller hands to Engine::send_message: its name and bytes.
struct OutgoingFile {
  std::string name;
  Bytes bytes;
};

}  // namespace tovra
