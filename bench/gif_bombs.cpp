// GIFs that declare a huge logical screen around tiny frames: the time and
// the peak memory growth of decoding them as the picture cache does
// (decode_frames at 256 pixels), beside the same frames on an honest 1 x 1
// screen, which is what the work should cost.
//   43 bytes:  one 1 x 1 frame on 8192 x 8192
//   825 bytes: 35 1 x 1 frames on 4096 x 4096
// Each file is decoded in a child process of its own, so that every peak is
// that file's alone.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/images/decode.h"
#include "app/images/testing/test_pictures.h"

using namespace tovra::images;
using Clock = std::chrono::steady_clock;

namespace {

using test::Bytes;
using test::tiny_gif;


// The process's peak resident memory so far (VmHWM), in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void run(const char* what, const Bytes& bytes) {
  const long before = peak_kib();
  const auto t0 = Clock::now();
  auto out = decode_frames(bytes, 256);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long grew = peak_kib() - before;
  std::printf("%-34s %5zu bytes  %9.2f ms  peak +%7.1f MiB  %s\n", what, bytes.size(), ms, grew / 1024.0,
              out ? (std::to_string(out->size()) + " frame(s)").c_str() : out.message().c_str());
}

}  // namespace

int main() {
  struct Case {
    const char* what;
    std::uint16_t w, h;
    int frames;
  };
  const Case cases[] = {
      {"1 frame, 1 x 1 screen (honest)", 1, 1, 1},
      {"35 frames, 1 x 1 screen (honest)", 1, 1, 35},
      {"1 frame, 8192 x 8192 screen", 8192, 8192, 1},
      {"35 frames, 4096 x 4096 screen", 4096, 4096, 35},
  };
  for (const Case& c : cases) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      run(c.what, tiny_gif(c.w, c.h, c.frames));
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return 0;
}
