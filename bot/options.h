#pragma once
// The bot's command line. Pure: the caller passes the arguments after the
// program name, so the whole table of options is testable without a process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::bot {

struct Options {
  std::optional<std::string> join;  // --join: the invite link (required)
  std::string name = "Test Bot";    // --name: display name; names the home folder
  std::string channel = "general";  // --channel: text channel, else voice channel, of that name
  std::vector<std::string> say;     // --say: messages, in order
  float wait = 0.0f;                // --wait: seconds before the first message
  float gap = 0.9f;                 // --gap: seconds after each message
  std::optional<std::string> dm;    // --dm: post in a direct message with this member instead
  std::optional<std::string> voice;  // --voice: the voice channel to join
  float tone = 330.0f;               // --tone: hertz of the tone microphone
  bool quiet = false;                // --quiet: the tone microphone sends silence
  bool camera = false;               // --camera: camera on after joining voice
  bool screen = false;               // --screen: share the test-pattern screen after joining voice
  bool no_sound = false;             // --no-sound: share the screen without its sound
  bool watch = false;                // --watch: watch other participants' screen shares
  std::optional<std::uint64_t> seconds;  // --seconds: leave this long after setting up
  bool check_isolation = false;          // --check-isolation: the voice-isolation benchmark
  bool help = false;                     // --help or -h: print the options and end

  bool operator==(const Options&) const = default;
};

// Reads the arguments left to right. Only an argument equal to an option's
// name is an option (bytes compared; one that is not UTF-8 never is);
// anything else is ignored. An option with a value takes the next argument
// whatever it is; a later occurrence replaces an earlier value, except
// --say, which adds. Values that are not UTF-8 have each bad byte replaced
// by U+FFFD.
//
// A missing value (the option is last) unsets --join, --dm, --voice and
// --seconds, adds nothing for --say and keeps the previous --name,
// --channel, --tone, --wait and --gap. A number that does not read keeps
// the previous --tone, --wait or --gap (decimal floating point; --tone must
// be finite, --wait and --gap finite and not negative) and unsets
// --seconds (an unsigned decimal integer, optional leading "+", fitting in
// 64 bits). --check-isolation counts wherever it stands, even where it is
// another option's value; so do --help and -h.
Options read_options(const std::vector<std::string>& args);

// What `bot --help` prints: the synopsis and one line per option.
std::string usage_text();

// A decimal floating-point number (optional sign, digits with an optional
// point, optional exponent) that is finite as a float; none otherwise.
std::optional<float> read_float(std::string_view text);

// An unsigned decimal integer with an optional leading "+" that fits in
// 64 bits; none otherwise.
std::optional<std::uint64_t> read_seconds(std::string_view text);

// `text` with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view text);

}  // namespace tovra::bot
