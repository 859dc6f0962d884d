# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_bytes.cmake
# Writes the input's bytes as the array behind dfn::builtin_archive().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated at build time from isolation_model/: do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tovra::audio::dfn {
namespace {
const std::uint8_t kArchive[${size}] = {
${bytes}
};
}  // namespace

std::span<const std::uint8_t> builtin_archive() { return kArchive; }

}  // namespace tovra::audio::dfn
")
