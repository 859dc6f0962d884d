// ssh::exec and ssh::upload.
#include "host/ssh_exec.h"

#include <libssh/callbacks.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "host/lossy_text.h"

namespace tovra::host::ssh {
namespace {

// The largest single write, 8192 bytes; exec looks at its stop check before each one.
constexpr std::size_t kInputPiece = 8 * 1024;

struct ChannelFree {
  void operator()(ssh_channel c) const {
    // Closing is skipped when the channel is already closed; freeing is needed either way.
    if (ssh_channel_is_closed(c) == 0) ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

// What the channel callbacks fill in while the command runs.
struct Running {
  const LineCallback* on_line;
  // Each stream has its own buffer, so half a line of standard output is never joined to text from
  // standard error.
  std::string out_buffer, err_buffer;
  CommandOutput output;
  bool closed = false;
};

// libssh calls this while exec pumps the session, on the same thread, so Running needs no lock.
int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  auto* r = static_cast<Running*>(userdata);
  const std::string_view chunk(static_cast<const char*>(data), len);
  if (is_stderr != 0) {
    split_output_lines(r->err_buffer, chunk, r->output.stderr_text, *r->on_line);
  } else {
    split_output_lines(r->out_buffer, chunk, r->output.stdout_text, *r->on_line);
  }
  // Reports the whole chunk as consumed; with a smaller number libssh would keep the rest and
  // offer it again.
  return static_cast<int>(len);
}

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  static_cast<Running*>(userdata)->output.exit_status = static_cast<std::uint32_t>(status);
}

void on_close(ssh_session, ssh_channel, void* userdata) { static_cast<Running*>(userdata)->closed = true; }

ChainError ssh_failure(const char* context, const SshHandle& h, const std::string& fallback) {
  return ChainError(h.error_text(fallback.c_str())).wrap(context);
}

void flush_rest(std::string& buffer, const LineCallback& on_line) {
  // Output that ended in a newline leaves nothing here, so no extra empty line is reported.
  if (buffer.empty()) return;
  const std::string line = lossy_utf8(buffer);
  if (on_line) on_line(trim_end_white_space(line));
  buffer.clear();
}

// Accepts digits with one optional plus sign: "+12" gives 12, while "", "-1" and "12 kB" give
// nothing.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits alone can still be too large: 18446744073709551616, one past the 64-bit maximum, is
  // rejected here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

HostResult<CommandOutput> exec(SshSession& session, std::string_view command, std::span<const std::uint8_t> input,
                               const LineCallback& on_line, const StopCheck& stop) {
  SshHandle& h = session.handle;
  ssh_session s = h.raw();
  if (s == nullptr) return ChainError("the SSH connection is closed").wrap("opening an SSH channel");

  ChannelPtr channel(ssh_channel_new(s));
  if (!channel) return ssh_failure("opening an SSH channel", h, "no channel");
  // The session is non-blocking, so opening is repeated until the server has answered, with pump
  // doing the waiting.
  for (;;) {
    const int rc = ssh_channel_open_session(channel.get());
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) return ssh_failure("opening an SSH channel", h, "the server refused");
    if (auto gone = h.pump()) return ChainError(*gone).wrap("opening an SSH channel");
  }

  Running running{&on_line, {}, {}, {}, false};
  ssh_channel_callbacks_struct callbacks{};
  callbacks.userdata = &running;
  callbacks.channel_data_function = on_data;
  callbacks.channel_exit_status_function = on_exit_status;
  callbacks.channel_close_function = on_close;
  ssh_callbacks_init(&callbacks);
  // Set before the command is requested, so that its first output already finds the callbacks in
  // place.
  ssh_set_channel_callbacks(channel.get(), &callbacks);

  // The server's answer to the request is not awaited: a refusal shows as a
  // channel that closes without an exit status.
  const std::string cmd(command);
  if (ssh_channel_request_exec(channel.get(), cmd.c_str()) == SSH_ERROR) {
    return ssh_failure("starting a command", h, "the request failed");
  }

  // The channel is closed on the way out (ChannelFree); the callbacks go
  // first, since they point at this frame.
  auto stopped = [&] {
    if (!stop || !stop()) return false;
    ssh_remove_channel_callbacks(channel.get(), &callbacks);
    return true;
  };
  auto pump = [&] { return stop ? h.pump(kStopPoll) : h.pump(); };

  std::size_t sent = 0;
  // A command may end without reading all its input. That just stops the sending, and the exit
  // status tells how it went.
  while (sent < input.size() && !running.closed && ssh_channel_is_closed(channel.get()) == 0) {
    if (stopped()) return ChainError("stopped");
    const std::size_t window = ssh_channel_window_size(channel.get());
    if (window > 0) {
      // With 20000 bytes to send and a window of 10000, the writes are 8192 and 1808 bytes; then
      // the window is 0 and the loop waits in pump for the server to widen it.
      const std::size_t n = std::min({kInputPiece, window, input.size() - sent});
      const int wrote = ssh_channel_write(channel.get(), input.data() + sent, static_cast<uint32_t>(n));
      if (wrote == SSH_ERROR) return ssh_failure("sending data", h, "writing to the channel failed");
      sent += static_cast<std::size_t>(wrote);
      if (wrote > 0) continue;
    }
    if (auto gone = pump()) return ChainError(*gone).wrap("sending data");
  }
  // Without end-of-file, a command that reads to the end of its input, such as upload's cat, would
  // wait forever.
  if (!running.closed && ssh_channel_is_closed(channel.get()) == 0 &&
      ssh_channel_send_eof(channel.get()) == SSH_ERROR) {
    return ssh_failure("sending data", h, "sending end-of-file failed");
  }

  while (!running.closed && ssh_channel_is_closed(channel.get()) == 0) {
    if (stopped()) return ChainError("stopped");
    // Losing the session here isn't reported as a failure: the output so far is returned, and
    // exit_status stays absent unless it had already arrived.
    if (pump()) break;  // the session is gone: the command's end with it
  }
  flush_rest(running.out_buffer, on_line);
  flush_rest(running.err_buffer, on_line);
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
  return std::move(running.output);
}

HostStatus upload(SshSession& session, std::string_view path, std::span<const std::uint8_t> data,
                  const StopCheck& stop) {
  const std::string q = shell_quote(path);
  const LineCallback ignore = [](std::string_view) {};
  // With && a failure of either cat or chmod makes the exit status non-zero. The same quoted path
  // serves both.
  auto wrote = exec(session, fmt::format("cat > {} && chmod 700 {}", q, q), data, ignore, stop);
  if (!wrote) return wrote.error();
  // An absent status also differs from 0, so a connection lost during the upload counts as a
  // failed write.
  if (wrote->exit_status != 0u) {
    return ChainError(
        fmt::format("couldn't write {} on the server: {}", path, trim_white_space(lossy_utf8(wrote->stderr_text))));
  }
  // The stop check isn't passed on: counting runs to its end once the bytes are written.
  auto counted = exec(session, fmt::format("wc -c < {}", q), {}, ignore);
  if (!counted) return counted.error();
  const std::string out = lossy_utf8(counted->stdout_text);
  // Some versions of wc pad the number with spaces, hence the trimming.
  const auto n = parse_count(trim_white_space(out));
  if (!n) {
    return ChainError(fmt::format("couldn't check the uploaded file: {}",
                                  trim_white_space(lossy_utf8(counted->stderr_text))));
  }
  if (*n != data.size()) return ChainError(fmt::format("the upload was cut short ({} of {} bytes)", *n, data.size()));
  return host_ok();
}

}  // namespace tovra::host::ssh
