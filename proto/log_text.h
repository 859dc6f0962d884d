#pragma once
// Peer-supplied text on its way into a log line: quoted-string escapes for
// control characters, backslashes and quotes, cut to a number of characters
// so that a peer can neither forge log lines nor flood them.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::text {

// At most `max_chars` UTF-8 characters of `text` (a cut is marked with
// "…"), with \n, \r, \t, \\, \" and \u{XX} escapes for the other control
// characters (C0, DEL and C1). Invalid UTF-8 bytes become \x{XX}.
std::string log_text(std::string_view text, std::size_t max_chars = 64);

// What the log sinks apply to every message: the control characters of
// log_text escaped (C0 with \n, \r and \t among them, DEL, C1) and invalid
// UTF-8 bytes written \x{XX}; everything else, backslashes and quotes
// included, stays as it is, whatever its length. A text without any of them
// comes back unchanged.
std::string escape_controls(std::string_view text);
bool has_controls(std::string_view text);

}  // namespace tovra::text
