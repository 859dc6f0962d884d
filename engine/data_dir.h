#pragma once
// Where the client keeps what must survive a restart (config.json,
// identity.key, avatar.png, logs). Nothing here creates or checks a folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::state {

// The environment that decides the data folder; unset variables are none.
struct DataDirEnv {
  std::optional<std::string> tovra_home;       // TOVRA_HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> home;             // the user's home folder, if one is known

  // From the process environment; the home folder is HOME, else the
  // password database's entry of the current user.
  static DataDirEnv from_process();
};

// The data folder for `profile` under `env`:
//  - base: TOVRA_HOME used unchanged when set and valid UTF-8 (empty means
//    "."); else XDG_CONFIG_HOME/tovra when that is an absolute path; else
//    {home}/.config/tovra; with no home folder the relative ".tovra".
//  - a profile name of 1 to 32 bytes of ASCII letters, digits, "-" and "_"
//    selects base/profiles/{name}; any other name is ignored silently.
std::filesystem::path data_dir(std::optional<std::string_view> profile, const DataDirEnv& env);

// The same under the process environment. Any thread (reads the environment).
std::filesystem::path data_dir(std::optional<std::string_view> profile = std::nullopt);

// Whether `name` is a usable profile name (see data_dir).
bool valid_profile_name(std::string_view name);

}  // namespace tovra::state
