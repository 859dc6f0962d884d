// Resident memory of a GIF fetcher that has downloaded 300 GIFs of 1 MiB
// from a local HTTPS server, asking for each in turn as a scrolling grid
// would. Printed beside the process before the downloads and the 300 MiB
// the bytes would take if none were let go (the fetcher keeps at most
// 128 MiB of them).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/gif/gif_fetch.h"
#include "app/testing/https_fake.h"

using namespace tovra;

namespace {

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main() {
  const std::string gif(1 << 20, 'G');
  test::HttpsFake fake([&](const std::string&) { return test::FakeAnswer{200, gif, "image/gif"}; });
  giphy::ServiceSettings settings;
  settings.media_domain = "localhost";
  settings.short_host = "i.localhost";
  settings.media_port = static_cast<std::uint16_t>(fake.port());
  settings.ca_file = fake.ca_file().string();
  const long before = rss_kib();
  const auto t0 = std::chrono::steady_clock::now();
  {
    giphy::GifFetcher fetcher(settings);
    int ready = 0, failed = 0;
    for (int i = 0; i < 300; ++i) {
      const std::string link = "https://media.localhost/g" + std::to_string(i) + ".gif";
      for (;;) {
        const auto st = giphy::fetch_gif(fetcher, link, nullptr);
        if (std::holds_alternative<giphy::FetchReady>(st)) { ++ready; break; }
        if (std::holds_alternative<giphy::FetchUnavailable>(st)) { ++failed; break; }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long after = rss_kib();
    std::size_t kept = 0;
    {
      std::lock_guard lock(fetcher.shared()->mu);
      kept = fetcher.shared()->ready_bytes;
    }
    std::printf("300 GIFs of 1 MiB: %d ready, %d failed in %.1f s\n", ready, failed, s);
    std::printf("bytes kept by the fetcher:  %8.1f MiB (limit 128 MiB)\n", static_cast<double>(kept) / (1 << 20));
    std::printf("resident memory before:     %8.1f MiB\n", before / 1024.0);
    std::printf("resident memory after:      %8.1f MiB   (keeping every GIF: +300 MiB)\n", after / 1024.0);
  }
}
