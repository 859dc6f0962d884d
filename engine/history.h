#pragma once
// The answer to a history fetch (Engine::fetch_history), applied.
#include <cstdint>
#include <optional>
#include <string>

#include "proto/event.h"

namespace tovra {
struct EngineShared;
}

namespace tovra::lib {

// Messages asked for per page.
inline constexpr std::uint32_t kHistoryPage = 50;

// Applies the outcome of a fetch of (key, channel): `loading` is cleared
// whatever it was (none: no session or the reply was lost). An `error`
// becomes an error notice. A `history` page: the newest page (older false)
// replaces the held messages and makes the view live; either page sets
// `complete` as sent and puts its messages in by id. For the newest page
// of the channel on screen, with the window active, the newest held
// message counts read (a DM's mark saved at once). Then a repaint.
void apply_history_answer(EngineShared& shared, const std::string& key, std::int64_t channel_id, bool older,
                          std::optional<Event> answer);

}  // namespace tovra::lib
