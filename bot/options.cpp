/*
 * Turns the argument vector into an Options in one left-to-right pass that never reports an error:
 * what can't be read leaves a default, an earlier value or an unset optional, and the caller
 * judges the result. Names are matched on the raw bytes, while values go through lossy_utf8 before
 * they are stored or parsed. The number readers accept a text only as a whole, so no half-read
 * number gets through. Two flags, --check-isolation and help, are found by separate scans over all
 * arguments.
 */
#include "bot/options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "proto/text.h"

namespace tovra::bot {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is, whole, [+-]? (d+ (. d*)? | . d+) ([eE] [+-]? d+)?.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
  // fail.
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Text left over fails the whole: "1.5s" stops at 3 of 4 characters.
  return i == s.size();
}

std::optional<float> read_duration(std::string_view text) {
  auto v = read_float(text);
  if (!v || *v < 0.0f) return std::nullopt;
  return v;
}

}  // namespace

std::optional<float> read_float(std::string_view text) {
  // "inf" and "nan" fail the syntax check, so only finite values get here
  // unless the number overflows.
  if (!is_decimal(text)) return std::nullopt;
  // strtof needs a terminating null, which a string_view doesn't promise.
  const std::string s(text);
  const float v = std::strtof(s.c_str(), nullptr);
  // "1e39" is well formed but too large for a float; strtof gives infinity, refused here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> read_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap unseen. With v =
    // 1844674407370955161 a final 5 gives the 64-bit maximum and passes; for a final 6 the bound
    // drops to 1844674407370955160 and the number is refused.
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (text::decode_utf8(text, pos)) {
      out.append(text.substr(start, pos - start));
    } else {
      text::append_utf8(out, U'\uFFFD');
      // Moves on by a single byte, so a valid sequence right after a bad byte is still kept.
      ++pos;
    }
  }
  return out;
}

Options read_options(const std::vector<std::string>& args) {
  Options o;
  // The value after args[i], when there is one.
  auto value_after = [&](std::size_t& i) -> std::optional<std::string> {
    if (i + 1 >= args.size()) return std::nullopt;
    // i is the loop's own index, so the value is skipped as an option: "--name --quiet" sets the
    // name and leaves quiet false.
    ++i;
    return lossy_utf8(args[i]);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--join") {
      // Assigned even when empty, so a trailing "--join" clears an earlier link; the options below
      // that test the value first keep theirs.
      o.join = value_after(i);
    } else if (a == "--name") {
      if (auto v = value_after(i)) o.name = std::move(*v);
    } else if (a == "--channel") {
      if (auto v = value_after(i)) o.channel = std::move(*v);
    } else if (a == "--say") {
      if (auto v = value_after(i)) o.say.push_back(std::move(*v));
    } else if (a == "--wait") {
      if (auto v = value_after(i))
        if (auto f = read_duration(*v)) o.wait = *f;
    } else if (a == "--gap") {
      if (auto v = value_after(i))
        if (auto f = read_duration(*v)) o.gap = *f;
    } else if (a == "--dm") {
      o.dm = value_after(i);
    } else if (a == "--voice") {
      o.voice = value_after(i);
    } else if (a == "--tone") {
      if (auto v = value_after(i))
        if (auto f = read_float(*v)) o.tone = *f;
    } else if (a == "--seconds") {
      auto v = value_after(i);
      o.seconds = v ? read_seconds(*v) : std::nullopt;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--camera") {
      o.camera = true;
    } else if (a == "--screen") {
      o.screen = true;
    } else if (a == "--no-sound") {
      o.no_sound = true;
    } else if (a == "--watch") {
      o.watch = true;
    }
  }
  // Looks at values too, so "--name --help" sets both the name and help.
  o.check_isolation = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--check-isolation"; });
  o.help = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  return o;
}

// The defaults are typed out here, apart from the initialisers in Options, so a change to one
// needs the other.
std::string usage_text() {
  return "Usage: bot --join LINK [options]\n"
         "A headless client: joins a community by invite link, posts messages, takes part in a call.\n"
         "\n"
         "  --join LINK         the server to join (required)\n"
         "  --name TEXT         display name (default \"Test Bot\"); also names the home folder\n"
         "  --channel NAME      the text channel to post in, else the voice channel's chat (default \"general\")\n"
         "  --say TEXT          a message to post; repeat for more, posted in order\n"
         "  --wait S            seconds before the first message (default 0)\n"
         "  --gap S             seconds after each message (default 0.9)\n"
         "  --dm NAME           post in a direct message with the member of that name instead\n"
         "  --voice NAME        join the voice channel of that name\n"
         "  --tone HZ           pitch of the tone the bot sends as its voice (default 330)\n"
         "  --quiet             send silence instead of the tone\n"
         "  --camera            turn the test camera on in the call\n"
         "  --screen            share the test-pattern screen in the call\n"
         "  --no-sound          share the screen without its sound\n"
         "  --watch             watch the others' screen shares and report their pictures\n"
         "  --seconds N         leave N seconds after setting up (default: run until stopped)\n"
         "  --check-isolation   time the voice-isolation model and end\n"
         "  -h, --help          print this and end\n";
}

}  // namespace tovra::bot
