#pragma once
// The edits the composer's right-click menu makes, as pure rules over the
// draft and the spelling settings. All positions are characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/composer_state.h"

namespace tovra::chat {

// Puts `suggestion` in place of the recorded word when the draft still holds
// that word at its range; returns the cursor after it, or none (the draft
// changed since the click, and nothing is done).
std::optional<std::size_t> apply_spelling_fix(std::string& draft, const TextMenuWord& word,
                                              std::string_view suggestion);

// Appends `word` to the user's words unless one equals it ignoring ASCII
// case; whether it appended.
bool add_spell_word(std::vector<std::string>& words, std::string_view word);

// The menu's language for a stored code: "es", "fr" and "en-GB" stand for
// themselves, anything else for "en-US".
std::string_view menu_spell_language(std::string_view code);

// The text of the recorded selection while the draft still reaches its end.
std::optional<std::string> menu_selection_text(const std::string& draft, const TextMenuState& menu);

// Puts `clip` over `range` (the draft's end when none; both ends limited to
// the draft) and returns the cursor after it.
std::size_t paste_text(std::string& draft, std::optional<std::pair<std::size_t, std::size_t>> range,
                       std::string_view clip);

}  // namespace tovra::chat
