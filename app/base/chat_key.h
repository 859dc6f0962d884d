#pragma once
// One conversation of the window: a server and a channel (or direct
// conversation) id on it. Keys the drafts and the queued images.
#include <compare>
#include <cstdint>
#include <string>

namespace tovra::chat {

struct ChatKey {
  std::string server;
  std::int64_t channel = 0;
  auto operator<=>(const ChatKey&) const = default;
  bool operator==(const ChatKey&) const = default;
};

}  // namespace tovra::chat
