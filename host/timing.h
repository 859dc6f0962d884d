#pragma once
// Every wait of a setup in one place. The defaults are the product's; tests
// shorten them.
#include <chrono>
#include <cstdint>

namespace tovra::host {

struct Timing {
  // One SSH login attempt (name lookup with TCP, then the handshake afresh).
  std::chrono::milliseconds connect{15'000};
  // Pause between login attempts while a new machine starts.
  std::chrono::milliseconds retry_pause{5'000};
  // How long refused logins are retried at most (a new machine may not have
  // installed the key yet), however long the retry window.
  std::chrono::milliseconds refused_cap{120'000};
  // The reachability probe at the end of a setup.
  std::uint32_t probe_attempts = 3;
  std::chrono::milliseconds probe_timeout{4'000};
  std::chrono::milliseconds probe_pause{2'000};
  // A new droplet: how often it is asked for, how long it may take to start,
  // and how long its first SSH login is retried while it boots.
  std::chrono::milliseconds droplet_poll{5'000};
  std::chrono::milliseconds droplet_start_limit{300'000};
  std::chrono::milliseconds droplet_login_window{240'000};
};

}  // namespace tovra::host
