#pragma once
// Texts cut to a width: at the end of a word where that keeps at least
// three quarters of the room, else by characters, and "…" where something was left out; and a text wrapped to
// a number of lines whose last line is cut the same way.
//
// Thread: the GUI thread (measures with the baked fonts).
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/fonts.h"

namespace tovra::app {

// `text` when it fits in `width`, else its longest start that fits with
// "…" after it.
std::string fit_text(TextStyle style, std::string_view text, float width);

// `text` wrapped at spaces into lines of at most `width` (a word longer than
// a line is cut by characters), at most `max_lines` of them; when more were
// needed the last one holds the rest cut with fit_text. `*cut` tells whether
// anything was left out.
std::vector<std::string> fit_lines(TextStyle style, std::string_view text, float width, int max_lines,
                                   bool* cut = nullptr);

}  // namespace tovra::app
