#pragma once
// Remote commands over a logged-in SshSession, uploads by piping bytes into
// a remote `cat`, and the quoting every path and argument passes through.
//
// Blocking, on the setup's worker thread; one command at a time per session.
// The line callback runs on that thread while the command runs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/chain_error.h"
#include "host/ssh_session.h"

namespace tovra::host::ssh {

// What a command's output may cost, whatever the server sends: each stream
// keeps its first kMaxStreamText bytes of text, and a line reaches the
// callback cut to its first kMaxLineBytes bytes.
inline constexpr std::size_t kMaxStreamText = 1 << 20;
inline constexpr std::size_t kMaxLineBytes = 4 << 10;

struct CommandOutput {
  std::string stdout_text;  // as received, each chunk decoded on its own; at most kMaxStreamText
  std::string stderr_text;
  std::optional<std::uint32_t> exit_status;  // absent when none was reported
};

using LineCallback = std::function<void(std::string_view line)>;
// Asked between waits while a command runs; true closes its channel.
using StopCheck = std::function<bool()>;

// Runs one command (no terminal, no environment) with `input` as its
// standard input, then end-of-file; streams input within the server's window
// while reading both outputs. Every complete line of either stream goes to
// on_line, without trailing white space; the unfinished rest of standard
// output, then of standard error, when the channel ends. Waits as long as the
// channel or the session lives (the session's keepalive limit drops a
// silent server).
// When `stop` says so, the channel is closed and exec fails with "stopped"
// (a wait lasts at most kStopPoll between two looks).
// Failures: "opening an SSH channel", "starting a command" or "sending data",
// each over libssh's text. A command that fails is not a failure: read
// exit_status.
inline constexpr std::chrono::milliseconds kStopPoll{200};
HostResult<CommandOutput> exec(SshSession& session, std::string_view command, std::span<const std::uint8_t> input,
                               const LineCallback& on_line, const StopCheck& stop = {});

// Writes `data` to `path` on the server with mode 700 and checks the size
// with `wc -c`. Failures: an exec failure unchanged; "couldn't write {path} on
// the server: {stderr}"; "the upload was cut short ({n} of {size} bytes)";
// "couldn't check the uploaded file: {stderr}". A partly written file stays.
// `stop` as for exec.
HostStatus upload(SshSession& session, std::string_view path, std::span<const std::uint8_t> data,
                  const StopCheck& stop = {});

// The text as one POSIX shell word: in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

// One chunk of a stream: appended to `whole` (decoded on its own) while it
// holds less than kMaxStreamText, and to the line buffer (at most
// kMaxLineBytes of a line); each complete line leaves the buffer for
// on_line. Only the chunk is searched for newlines.
void split_output_lines(std::string& line_buffer, std::string_view chunk, std::string& whole,
                        const LineCallback& on_line);

}  // namespace tovra::host::ssh

namespace tovra::host::install {

// The bare host from what someone typed or pasted into an address box:
// scheme, user, path and port dropped, IPv6 brackets removed. May be empty.
std::string clean_address(std::string_view typed);

}  // namespace tovra::host::install
