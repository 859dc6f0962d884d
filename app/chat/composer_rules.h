#pragma once
// Small rules of the composer's input row: the placeholder, whether a send is
// possible, and the "/gif" and "/giphy" commands.
#include <optional>
#include <string>
#include <string_view>

namespace tovra::chat {

// "Reconnecting…" while not connected; "Message {name}" for a direct
// message or a name that begins with "@"; else "Message #{name}".
std::string composer_placeholder(bool connected, std::string_view name, bool direct_message);

// Connected, and the draft holds more than white space or images are queued.
bool can_send(bool connected, std::string_view draft, bool images_queued);

// The GIF search a draft asks for: "/giphy" alone (empty query) or followed
// by a space and the query; "/gif" alone or followed by a space and the
// query. The query is trimmed. None for anything else.
std::optional<std::string> parse_gif_command(std::string_view text);

}  // namespace tovra::chat
