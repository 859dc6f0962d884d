#pragma once
// The install script (install/install-tovra-server.sh in the source tree),
// built into the library byte for byte: uploaded by the setup over SSH and
// written out by the setup-by-hand export.
#include <string_view>

namespace tovra::host::install {

inline constexpr const char* kInstallScriptName = "install-tovra-server.sh";

// The script's bytes; static storage, any thread.
std::string_view install_script();

}  // namespace tovra::host::install
