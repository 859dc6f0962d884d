#pragma once
// The community's own emoji: add, remove and rename. Each change reaches
// every member through `server_updated`.
#include <optional>
#include <string_view>
#include <vector>

#include "server/hub/dispatch.h"

namespace tovra::conn {

inline constexpr std::size_t kMaxCustomEmoji = 250;

// The emoji with exactly that id, or none.
std::optional<CustomEmoji> find_emoji(const std::vector<CustomEmoji>& emojis, std::string_view id);

Outcome handle(ConnContext& ctx, req::AddEmoji& r);
Outcome handle(ConnContext& ctx, req::RemoveEmoji& r);
Outcome handle(ConnContext& ctx, req::RenameEmoji& r);

}  // namespace tovra::conn
