#pragma once
// The release version of every Tovra program. Its one source is the build's
// project version (top-level CMakeLists.txt), handed to every target that
// links tovra_proto as TOVRA_VERSION_TEXT.
#include <string_view>

#ifndef TOVRA_VERSION_TEXT
#error "TOVRA_VERSION_TEXT is set by the build for targets that link tovra_proto"
#endif

namespace tovra {

// "MAJOR.MINOR.PATCH", e.g. "0.6.4".
inline constexpr std::string_view VERSION = TOVRA_VERSION_TEXT;

}  // namespace tovra
