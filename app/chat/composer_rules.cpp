/*
 * Answers the input row's questions from its arguments alone, with no state kept between calls, so
 * the same draft gives the same answer in each frame.
 */
#include "app/chat/composer_rules.h"

#include <fmt/format.h>

#include "proto/text.h"

namespace tovra::chat {

std::string composer_placeholder(bool connected, std::string_view name, bool direct_message) {
  if (!connected) return "Reconnecting\xE2\x80\xA6";
  if (direct_message || name.starts_with('@')) return fmt::format("Message {}", name);
  return fmt::format("Message #{}", name);
}

bool can_send(bool connected, std::string_view draft, bool images_queued) {
  return connected && (!text::trim_white_space(draft).empty() || images_queued);
}

std::optional<std::string> parse_gif_command(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  // The longer command is tested first, and what follows it must be a space: "/giphy  cat " gives
  // "cat", while "/giphycat" and "/gifts" stay ordinary text.
  if (text.starts_with("/giphy")) {
    const std::string_view rest = text.substr(6);
    if (rest.empty()) return std::string();
    if (rest.front() == ' ') return std::string(text::trim_white_space(rest));
    return std::nullopt;
  }
  if (text == "/gif") return std::string();
  if (text.starts_with("/gif ")) return std::string(text::trim_white_space(text.substr(5)));
  return std::nullopt;
}

}  // namespace tovra::chat
