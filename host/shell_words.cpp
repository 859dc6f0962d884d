// Quoting, line splitting and address cleaning: the pure helpers around
// remote commands.
#include "host/lossy_text.h"
#include "host/ssh_exec.h"

#include <algorithm>

namespace tovra::host::ssh {

// The result always has its two outer quotes, so empty text becomes '' and still counts as one
// argument on the remote command line.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Inside single quotes a shell takes even a backslash literally, so the quote is closed, an
      // escaped one written and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

void split_output_lines(std::string& line_buffer, std::string_view chunk, std::string& whole,
                        const LineCallback& on_line) {
  if (whole.size() < kMaxStreamText) {
    const std::string text = lossy_utf8(chunk);
    // If one byte of room is left and a two-byte character comes next, text[1] is a continuation
    // byte, so take falls from 1 to 0.
    std::size_t take = std::min(text.size(), kMaxStreamText - whole.size());
    // Cut only between characters.
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    whole.append(text, 0, take);
  }
  // Only the chunk's own bytes are searched; a line's bytes past
  // kMaxLineBytes are dropped up to its newline.
  std::size_t start = 0;
  while (start < chunk.size()) {
    const std::size_t nl = chunk.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? chunk.size() : nl;
    // The inner min keeps this unsigned subtraction from wrapping; a full buffer gives room 0.
    const std::size_t room = kMaxLineBytes - std::min(kMaxLineBytes, line_buffer.size());
    line_buffer.append(chunk.substr(start, std::min(room, end - start)));
    if (nl == std::string_view::npos) break;
    // Decoding waits for the newline, so a character split between two chunks is whole again here.
    const std::string line = lossy_utf8(line_buffer);
    if (on_line) on_line(trim_end_white_space(line));
    line_buffer.clear();
    start = nl + 1;
  }
}

}  // namespace tovra::host::ssh

namespace tovra::host::install {

std::string clean_address(std::string_view typed) {
  std::string_view s = trim_white_space(typed);
  // The scheme goes first, since its own slashes would otherwise be taken for the start of the
  // path.
  if (const auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  if (const auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  s = s.substr(0, s.find('/'));
  if (!s.empty() && s.front() == '[') {
    s.remove_prefix(1);
    return std::string(s.substr(0, s.find(']')));
  }
  const auto colon = s.find(':');
  // A single colon marks a port, so box:22 gives box; two or more mean an IPv6 address without
  // brackets, kept whole.
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    return std::string(s.substr(0, colon));
  }
  return std::string(s);
}

}  // namespace tovra::host::install
