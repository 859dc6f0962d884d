#pragma once
// The server's rules for names and texts that members send: what it stores
// and passes on is always the cleaned form. Pure functions of their
// arguments; no state, any thread. The request readers do not apply them;
// the dispatcher and the login step do, before anything is stored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "proto/text_clean.h"

namespace tovra::control {

// Limits, in characters (code points), that the rules below apply.
inline constexpr std::size_t kDisplayNameLimit = 32;
inline constexpr std::size_t kRoleNameLimit = 32;
inline constexpr std::size_t kChannelNameLimit = 64;

// Whether `name` may be a custom emoji's name: 2 to 32 bytes, each an ASCII
// letter, digit or "_". Tested as given: nothing trimmed, case kept.
bool valid_emoji_name(std::string_view name);

// The member display name to keep: clean_text with 32 characters, refused
// (nullopt) when empty or when, after any leading "@" and full Unicode
// lower-casing, it is exactly "here" or "everyone". A kept name is the
// cleaned text unchanged (its "@" and letter case stay).
std::optional<std::string> clean_display_name(std::string_view text);

// The channel name to keep: clean_text with 64 characters; a voice channel
// keeps that text, a text channel's is lower-cased (full Unicode mapping) with
// its spaces turned into "-". The 64 applies before lower-casing, so a text
// channel's name may come out longer. Nullopt when nothing is left.
std::optional<std::string> clean_channel_name(std::string_view text, bool voice);

// The role name to keep: clean_text with 32 characters and nothing more
// (unlike display names, "@everyone" and "here" are fine role names).
inline std::optional<std::string> clean_role_name(std::string_view text) { return clean_text(text, kRoleNameLimit); }

// `text` without C0/C1 control characters (U+0000-U+001F, U+007F-U+009F,
// line breaks and tabs included), cut to `max_chars` kept characters.
// Everything else stays as is; the result may be empty. For topics and
// descriptions, where spaces and layout are the writer's own.
std::string strip_controls(std::string_view text, std::size_t max_chars);

// Full Unicode lower-case mapping (ICU root locale; one character may become
// several). Invalid UTF-8 bytes come out as U+FFFD.
std::string to_lower_full(std::string_view text);

}  // namespace tovra::control
