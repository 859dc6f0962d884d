#pragma once
// The stand-ins that let the install script start the service for real in
// the sandbox: systemctl-service (runs ExecStart through tovra-unit-launch
// with the unit's protections), journalctl and the system-call filter
// launcher, all in /usr/local/sbin.
#include <filesystem>

namespace tovra::host::e2e {

// Copies a file into place (making its folder) with `mode`.
inline void put(const std::filesystem::path& from, const std::filesystem::path& to, unsigned mode) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, static_cast<std::filesystem::perms>(mode));
}

// A machine with systemd (as the script checks it) whose service starts
// through the stand-ins.
inline void install_service_stand_ins() {
  namespace fs = std::filesystem;
  fs::create_directories("/run/systemd/system");
  fs::create_directories("/run/shim");
  const fs::path shims = fs::path(TOVRA_SOURCE_DIR) / "host/tests/e2e/shims";
  put(shims / "systemctl-service", "/usr/local/sbin/systemctl", 0755);
  put(shims / "journalctl", "/usr/local/sbin/journalctl", 0755);
  put(shims / "tovra-unit-launch", "/usr/local/sbin/tovra-unit-launch", 0755);
  put(TOVRA_UNIT_SECCOMP, "/usr/local/sbin/tovra-unit-seccomp", 0755);
}

}  // namespace tovra::host::e2e
