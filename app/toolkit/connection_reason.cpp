/*
 * Rewrites a terse network error as a sentence in fixed steps: drop the trailing code, trim
 * spaces, swap a known start for its meaning, capitalise, and add a full stop if needed. It keeps
 * no state.
 */
#include "app/toolkit/connection_reason.h"

#include <array>
#include <cctype>
#include <utility>

namespace tovra::app {
namespace {

// A trailing " (code N)" or " (transport error …)": for developers, not users.
std::string_view without_code(std::string_view s) {
  // For "x (code 12)" the last " (" is at 1 and the inner text is "code 12", leaving "x". Other
  // brackets, such as a closing question, are kept.
  const std::size_t open = s.rfind(" (");
  if (open == std::string_view::npos || !s.ends_with(')')) return s;
  const std::string_view inner = s.substr(open + 2, s.size() - open - 3);
  if (inner.starts_with("code ") || inner.starts_with("transport error ")) return s.substr(0, open);
  return s;
}

bool ends_sentence(std::string_view s) {
  if (s.empty()) return false;
  const char last = s.back();
  if (last == '.' || last == '!' || last == '?') return true;
  // "(is it running?)" ends one too.
  return last == ')' && s.size() >= 2 && (s[s.size() - 2] == '?' || s[s.size() - 2] == '.' || s[s.size() - 2] == '!');
}

}  // namespace

std::string connection_reason(std::string_view error) {
  std::string_view s = without_code(error);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return "The connection was lost.";
  // Terse starts, and what they mean.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStarts{{
      {"closed by peer", "The server closed the connection"},
      {"timed out", "The connection timed out"},
      {"connection closed", "The connection was closed"},
      {"connection failed", "The connection failed"},
  }};
  std::string out;
  for (const auto& [start, meaning] : kStarts)
    if (s.starts_with(start)) {
      // What follows the start is kept: "closed by peer: kicked (code 3)" becomes "The server
      // closed the connection: kicked."
      std::string_view rest = s.substr(start.size());
      if (rest == ": no reason") rest = {};
      out = std::string(meaning) + std::string(rest);
      break;
    }
  if (out.empty()) out = std::string(s);
  // The empty case returned earlier, so out[0] exists; the unsigned cast is needed because toupper
  // is undefined for negative values.
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  if (!ends_sentence(out)) out += '.';
  return out;
}

}  // namespace tovra::app
