#pragma once
// Full Unicode case mapping in the root locale (ICU): "ß" upper-cases to
// "SS"; lower case for comparing names.
#include <string>
#include <string_view>

namespace tovra::app {

std::string upper_case(std::string_view utf8);
std::string lower_case(std::string_view utf8);

}  // namespace tovra::app
