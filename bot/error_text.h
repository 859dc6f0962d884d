#pragma once
// How the bot shows a failure on standard error: "Error: " and the text as
// a double-quoted string, so a text with quotes or line breaks in it still
// reads as exactly one line.
#include <string>
#include <string_view>

namespace tovra::bot {

// `text` in double quotes with `"` and `\` escaped by a backslash, tab,
// line feed, carriage return and NUL as \t \n \r \0, and every other control
// character (C0, DEL, C1) as \u{hex}. Other characters stay as they are.
std::string debug_quoted(std::string_view text);

// "Error: " followed by debug_quoted(text) and a line end.
std::string error_line(std::string_view text);

}  // namespace tovra::bot
