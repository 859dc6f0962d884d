#pragma once
// Release version texts as the updater compares them.
#include <string_view>

namespace tovra::update {

// True when version text `a` is newer than `b`. Each text is trimmed of white
// space and stripped of every leading "v", then split at ".", "-" and "+";
// each piece is an unsigned 64-bit decimal number, and a piece that is not
// (a word, empty, too large) counts as 0. Lists shorter than three are padded
// with zeros. The first differing position decides; when all common positions
// are equal, the longer list is newer. So "1.2" equals "1.2.0", and
// "1.2.3-beta" is newer than "1.2.3". Pure; any thread.
bool is_newer_version(std::string_view a, std::string_view b);

}  // namespace tovra::update
