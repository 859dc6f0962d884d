/*
 * Asks the checker for the ranges it rejects and passes them to the squiggle drawing, which is
 * skipped when there are none.
 */
#include "app/text/spell_underline.h"

#include "app/toolkit/icons.h"

namespace tovra::spell {

void underline_misspellings(SpellChecker& checker, ImDrawList* list, const app::TextLayout& layout,
                            std::string_view text, std::optional<std::size_t> cursor, ImVec2 origin) {
  const auto ranges = misspelled_ranges(checker, text, cursor);
  if (!ranges.empty()) icons::squiggle_underline(list, layout, ranges, origin);
}

}  // namespace tovra::spell
