/*
 * Works out the data folder as a path, without touching the disk for it. from_process gathers the
 * environment into a DataDirEnv, and data_dir picks a base from that value and puts the profile's
 * folder below it, so the choice depends on its arguments alone. The overload without an
 * environment joins the two and reads the variables afresh on each call.
 */
#include "engine/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "proto/text.h"

namespace tovra::state {
namespace {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, hence the fallback of 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  // pw_dir points into buf, so it is copied before buf goes away.
  return std::string(found->pw_dir);
}

}  // namespace

DataDirEnv DataDirEnv::from_process() {
  DataDirEnv env;
  env.tovra_home = env_var("TOVRA_HOME");
  env.xdg_config_home = env_var("XDG_CONFIG_HOME");
  env.home = env_var("HOME");
  // An empty HOME counts as unset here, unlike an empty TOVRA_HOME, which data_dir takes as the
  // current folder.
  if (!env.home || env.home->empty()) env.home = password_home();
  return env;
}

bool valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    // Spelled-out ranges don't depend on the locale, and they leave out "." and "/": a name such
    // as "../x" is refused and can't lead out of the profiles folder.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path data_dir(std::optional<std::string_view> profile, const DataDirEnv& env) {
  std::filesystem::path base;
  // A value that isn't valid UTF-8 is passed over, and the choice goes on to the next variable.
  if (env.tovra_home && text::is_valid_utf8(*env.tovra_home)) {
    base = env.tovra_home->empty() ? std::filesystem::path(".") : std::filesystem::path(*env.tovra_home);
  } else if (env.xdg_config_home && !env.xdg_config_home->empty() && (*env.xdg_config_home)[0] == '/') {
    base = std::filesystem::path(*env.xdg_config_home) / "tovra";
  } else if (env.home && !env.home->empty()) {
    base = std::filesystem::path(*env.home) / ".config" / "tovra";
  } else {
    base = ".tovra";
  }
  if (profile && valid_profile_name(*profile)) return base / "profiles" / std::string(*profile);
  return base;
}

std::filesystem::path data_dir(std::optional<std::string_view> profile) {
  return data_dir(profile, DataDirEnv::from_process());
}

}  // namespace tovra::state
