#pragma once
// The line above the composer that names who is typing in the conversation:
// the rule that picks the typers from the server's typing record, the
// sentence for their names, and the 22-point strip with its pulsing dots.
//
// Thread: the GUI thread, under the frame's read lock.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state/server_state.h"

namespace tovra::chat {

using TypingClock = std::chrono::steady_clock;

// A signal counts this long after it arrived.
inline constexpr auto kTypingShownFor = std::chrono::seconds(7);

// The user ids of `channel`'s typing record that are not `self` and whose
// signal arrived less than 7 s before `now`, in the record's order. A
// signal stamped after `now` (a clock that went backwards) still counts.
std::vector<std::string> typers(const state::ServerState& server, std::int64_t channel, std::string_view self,
                                TypingClock::time_point now);

// "{} is typing…", "{} and {} are typing…", "Several people are typing…",
// or empty for nobody.
std::string typing_text(const std::vector<std::string>& names);

// The opacity of dot `k` (0..2) at input time `t` seconds.
float typing_dot_alpha(double t, int k);

// Reserves the 22-point strip at the cursor, as wide as the space left, and
// draws the line in it when someone types. Returns whether it drew (the
// caller then asks for a frame 50 ms later to keep the dots moving).
bool typing_strip(const state::ServerState& server, std::int64_t channel, std::string_view self,
                  TypingClock::time_point now);

}  // namespace tovra::chat
