// A remote command's output as the setup reads it, chunk by chunk
// (ssh::split_output_lines): 100 MB without a newline and 100 MB of 80-byte
// lines, in the 32 KiB pieces an SSH channel delivers, beside the earlier
// way of it (the whole stream kept, the unfinished line searched again from
// its start on every chunk). Prints the time and what stays in memory.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/lossy_text.h"
#include "host/ssh_exec.h"

using namespace tovra::host;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kTotal = 100'000'000;
constexpr std::size_t kChunk = 32 << 10;

// The earlier splitter, kept here as the comparison.
void whole_buffer_split(std::string& line_buffer, std::string_view chunk, std::string& whole,
                        const ssh::LineCallback& on_line) {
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

template <class Split>
void run(const char* what, const std::string& chunk, Split split) {
  std::string buffer, whole;
  std::size_t lines = 0;
  const ssh::LineCallback count = [&](std::string_view) { ++lines; };
  const auto t0 = Clock::now();
  for (std::size_t sent = 0; sent < kTotal; sent += chunk.size()) split(buffer, chunk, whole, count);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("%-44s %9.1f ms  kept %7.1f MiB text + %7.1f KiB line  %zu lines\n", what, ms,
              whole.size() / 1048576.0, buffer.size() / 1024.0, lines);
}

}  // namespace

int main() {
  const std::string flat(kChunk, 'x');
  std::string lined(kChunk, 'y');
  for (std::size_t i = 79; i < lined.size(); i += 80) lined[i] = '\n';
  run("100 MB, no newline: bounded splitter", flat, ssh::split_output_lines);
  run("100 MB, 80-byte lines: bounded splitter", lined, ssh::split_output_lines);
  run("100 MB, 80-byte lines: whole-buffer (earlier)", lined, whole_buffer_split);
  run("100 MB, no newline: whole-buffer (earlier)", flat, whole_buffer_split);
  return 0;
}
