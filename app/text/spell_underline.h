#pragma once
// The composer's misspelling marks: the words the checker rejects in a
// laid-out text, underlined with the wavy line. Thread: the interface thread.
#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/spell/spell_checker.h"
#include "app/text/text_layout.h"

namespace tovra::spell {

// `text` is the text `layout` was made from, drawn with its top-left at
// `origin`; the word ending at `cursor` (being typed) is left alone.
void underline_misspellings(SpellChecker& checker, ImDrawList* list, const app::TextLayout& layout,
                            std::string_view text, std::optional<std::size_t> cursor, ImVec2 origin);

}  // namespace tovra::spell
