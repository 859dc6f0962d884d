// The embedded script's bytes come from install_script_data.S.
#include "host/install_script.h"

#include <cstddef>

extern "C" {
extern const char tovra_install_script[];
extern const std::size_t tovra_install_script_size;
}

namespace tovra::host::install {

std::string_view install_script() { return {tovra_install_script, tovra_install_script_size}; }

}  // namespace tovra::host::install
