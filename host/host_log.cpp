/*
 * Text bound for the log and the logger that takes it are prepared separately: host_log hands out
 * the logger and does no cleaning, so callers pass outside text through log_safe first. In
 * log_safe the order counts. Invalid bytes are repaired first because the escaping decodes UTF-8,
 * and owner links are hidden while line breaks are still real white space that ends a word.
 */
#include "host/host_log.h"

#include <fmt/format.h>

#include <cctype>
#include <mutex>

#include "host/lossy_text.h"
#include "proto/text.h"

namespace tovra::host {
namespace {

constexpr std::string_view kTarget = "tovra_host";
constexpr std::string_view kOwnerMark = "/owner-";

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Replaces every word holding an owner code. The link may follow "KEY=" in
// the same word ("TOVRA_OWNER_LINK=tovra://..."): that prefix stays.
std::string hide_owner_links(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t mark = text.find(kOwnerMark, pos);
    if (mark == std::string_view::npos) break;
    std::size_t start = mark;
    while (start > pos && !is_space_byte(text[start - 1])) --start;
    const std::size_t scheme = text.substr(start, mark - start).rfind("://");
    if (scheme != std::string_view::npos) {
      // Back up over the scheme's letters too.
      std::size_t s = start + scheme;
      while (s > start && std::isalpha(static_cast<unsigned char>(text[s - 1]))) --s;
      start = s;
    } else {
      // Without a scheme the cut falls after the last "=" before the mark, so "LINK=h/owner-abc"
      // keeps "LINK=". With neither, the whole word goes.
      const std::size_t eq = text.substr(start, mark - start).rfind('=');
      if (eq != std::string_view::npos) start += eq + 1;
    }
    std::size_t end = mark;
    while (end < text.size() && !is_space_byte(text[end])) ++end;
    out.append(text.substr(pos, start - pos));
    out += "[owner link]";
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// The result stays on one line. Backslashes are doubled so that a typed \n can be told from a real
// line break. Each `continue` in the switch moves on to the next character of the loop.
std::string escape_controls(std::string_view valid) {
  std::string out;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t at = pos;
    const auto cp = text::decode_utf8(valid, pos);
    if (!cp) {  // cannot happen after lossy_utf8; keep going safely
      ++pos;
      continue;
    }
    switch (*cp) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (*cp < 0x20 || *cp == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(*cp));
    } else if (*cp >= 0x80 && *cp <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(*cp));
    } else {
      out.append(valid.substr(at, pos - at));
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<spdlog::logger> host_log() {
  // spdlog's register_logger throws when the name is taken, so two threads must not both find the
  // logger missing and make it.
  static std::mutex mu;  // guards the make-or-get below; taken alone
  std::lock_guard lock(mu);
  if (auto existing = spdlog::get(std::string(kTarget))) return existing;
  // The sinks are shared with the default logger as it stands at the first call; a default logger
  // set later doesn't change them. With no default logger there are no sinks and nothing is
  // written.
  auto def = spdlog::default_logger();
  auto made = def ? std::make_shared<spdlog::logger>(std::string(kTarget), def->sinks().begin(),
                                                     def->sinks().end())
                  : std::make_shared<spdlog::logger>(std::string(kTarget));
  spdlog::register_logger(made);
  return made;
}

std::string log_safe(std::string_view text) { return escape_controls(hide_owner_links(lossy_utf8(text))); }

}  // namespace tovra::host
