#pragma once
// Remote commands over a logged-in SshSession, uploads by piping bytes into
// a remote `cat`, and the quoting every path and argument passes through.
//
// Blocking, on the setup's worker thread; one command at a time per session.
// The line callback runs on that thread while the command runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/chain_error.h"
#include "host/ssh_session.h"

namespace tovra::host::ssh {

struct CommandOutput {
  std::string stdout_text;  // as received, each chunk decoded on its own
  std::string stderr_text;
  std::optional<std::uint32_t> exit_status;  // absent when none was reported
};

using LineCallback = std::function<void(std::string_view line)>;

// Runs one command (no terminal, no environment) with `input` as its
// standard input, then end-of-file; streams input within the server's window
// while reading both outputs. Every complete line of either stream goes to
// on_line, without trailing white space; the unfinished rest of standard
// output, then of standard error, when the channel ends. Waits as long as the
// channel or the session lives (the session's keepalive limit drops a
// silent server).
// Failures: "opening an SSH channel", "starting a command" or "sending data",
// each over libssh's text. A command that fails is not a failure: read
// exit_status.
HostResult<CommandOutput> exec(SshSession& session, std::string_view command, std::span<const std::uint8_t> input,
                               const LineCallback& on_line);

// Writes `data` to `path` on the server with mode 700 and checks the size
// with `wc -c`. Failures: an exec failure unchanged; "couldn't write {path} on
// the server: {stderr}"; "the upload was cut short ({n} of {size} bytes)";
// "couldn't check the uploaded file: {stderr}". A partly written file stays.
HostStatus upload(SshSession& session, std::string_view path, std::span<const std::uint8_t> data);

// The text as one POSIX shell word: in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

// One chunk of a stream: appended to `whole` (decoded on its own) and to the
// line buffer; each complete line leaves the buffer for on_line.
void split_output_lines(std::string& line_buffer, std::string_view chunk, std::string& whole,
                        const LineCallback& on_line);

}  // namespace tovra::host::ssh

namespace tovra::host::install {

// The bare host from what someone typed or pasted into an address box:
// scheme, user, path and port dropped, IPv6 brackets removed. May be empty.
std::string clean_address(std::string_view typed);

}  // namespace tovra::host::install
