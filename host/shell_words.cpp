// Quoting, line splitting and address cleaning: the pure helpers around
// remote commands.
#include "host/lossy_text.h"
#include "host/ssh_exec.h"

namespace tovra::host::ssh {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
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
  whole += lossy_utf8(chunk);
  line_buffer.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = line_buffer.find('\n', start);
    if (nl == std::string::npos) break;
    const std::string line = lossy_utf8(std::string_view(line_buffer).substr(start, nl + 1 - start));
    if (on_line) on_line(trim_end_white_space(line));
    start = nl + 1;
  }
  line_buffer.erase(0, start);
}

}  // namespace tovra::host::ssh

namespace tovra::host::install {

std::string clean_address(std::string_view typed) {
  std::string_view s = trim_white_space(typed);
  if (const auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  if (const auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  s = s.substr(0, s.find('/'));
  if (!s.empty() && s.front() == '[') {
    s.remove_prefix(1);
    return std::string(s.substr(0, s.find(']')));
  }
  const auto colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    return std::string(s.substr(0, colon));
  }
  return std::string(s);
}

}  // namespace tovra::host::install
