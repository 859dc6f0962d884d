#pragma once
// Channel, invite and community-settings arms. Channel and settings changes
// are announced to every live session; invites are private to their maker.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/hub/dispatch.h"

namespace tovra::conn {

inline constexpr std::int64_t kMaxLiveInvites = 25;
inline constexpr std::uint64_t kMaxInviteSecs = 31'536'000;  // one year
inline constexpr std::size_t kMaxTopicChars = 300;
inline constexpr std::size_t kMaxServerNameChars = 48;
inline constexpr std::size_t kMaxGiphyKeyBytes = 64;

// A topic or description to store: control characters (line feeds too)
// dropped, at most 300 characters; may be empty.
std::string clean_topic(std::string_view text);
// clean_text with 48 characters; none when nothing is left.
std::optional<std::string> clean_server_name(std::string_view text);

// The previous picture to release: `old` when there was one and `now` is
// none or another file.
std::optional<std::string> old_picture_if_changed(const std::optional<std::string>& old,
                                                  const std::optional<std::string>& now);

// Releases a picture that nothing refers to any more: its row and its file.
void drop_picture(hub::Hub& hub, const std::string& id);

Outcome handle(ConnContext& ctx, req::CreateChannel& r);
Outcome handle(ConnContext& ctx, req::UpdateChannel& r);
Outcome handle(ConnContext& ctx, req::DeleteChannel& r);
Outcome handle(ConnContext& ctx, req::CreateInvite& r);
Outcome handle(ConnContext& ctx, req::UpdateServer& r);
Outcome handle(ConnContext& ctx, req::SetServerIcon& r);
Outcome handle(ConnContext& ctx, req::SetGiphyKey& r);

}  // namespace tovra::conn
