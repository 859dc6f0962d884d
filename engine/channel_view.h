#pragma once
// What the client holds of one channel: its loaded messages, the local echoes
// of messages being sent, and where its history stands. Lives inside a
// ServerState under the shared state's lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/message_list.h"
#include "proto/records.h"

namespace tovra::state {

// One file sent with a message. The bytes are shared with the upload task so
// the interface can draw a preview while it runs.
struct PendingAttachment {
  std::string name;
  std::shared_ptr<const Bytes> bytes;
};

// The local echo of a message being sent, until the server's message with
// the same nonce arrives.
struct PendingMessage {
  std::optional<std::int64_t> reply_to;
  std::string nonce;  // 12 characters: 9 random bytes as URL-safe Base64
  std::string text;   // trimmed of white space at both ends
  std::vector<PendingAttachment> attachments;
  std::optional<std::string> failure;  // why sending failed
  std::optional<std::string> status;   // progress, e.g. "Uploading 1 of 2…"
  std::int64_t created_at = 0;         // Unix milliseconds
};

struct ChannelView {
  MessageList messages;
  std::vector<PendingMessage> pending;
  bool complete = false;  // the held history reaches the channel's first message
  bool loading = false;   // a history fetch for this channel is in flight
  bool live = false;      // the newest page was applied since the last ready
};

}  // namespace tovra::state
