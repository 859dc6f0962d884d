#pragma once
// The composer's suggestion box: the rows of mentions or emoji above the
// input, and the keys that move through them and accept one. The keys it
// uses are taken from the frame's key gate, so the input never sees them
// (Enter with the box open completes instead of sending).
#include <cstddef>
#include <optional>
#include <vector>

#include "app/base/suggestion.h"

namespace tovra::app {
class KeyGate;
}

namespace tovra::chat {

// Down and Up move `index` (wrapping); Enter, or else Tab, accepts it.
// Returns the accepted row. Run only while the input has the focus and
// `rows` > 0.
std::optional<std::size_t> suggestion_keys(app::KeyGate& keys, std::size_t& index, std::size_t rows);

}  // namespace tovra::chat
