#pragma once
// What the client holds of one channel: its loaded messages, the local echoes
// of messages being sent, and where its history stands. Lives inside a
// ServerState under the shared state's lock.
#include <cstdint>
#include <vector>

#include "engine/state/message_list.h"
#include "engine/state/pending_message.h"
#include "proto/records.h"

namespace tovra::state {

struct ChannelView {
  MessageList messages;
  std::vector<PendingMessage> pending;
  bool complete = false;  // the held history reaches the channel's first message
  bool loading = false;   // a history fetch for this channel is in flight
  bool live = false;      // the newest page was applied since the last ready
};

}  // namespace tovra::state
