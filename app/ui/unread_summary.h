#pragma once
// What the frame reads of the shared state for the window title and the
// friends view: how much is unread (mentions counted, blocked and muted
// direct messages left out), the title that shows it, and the people the
// user shares a server with.
//
// Thread: the GUI thread, under the shared state's read lock; pure reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state/shared_state.h"

namespace tovra::app {

struct UnreadSummary {
  std::uint32_t mentions = 0;
  bool any = false;
  bool operator==(const UnreadSummary&) const = default;
};
UnreadSummary unread_summary(const state::SharedState& s);

// "(n) Base" with n at most 999, "• Base" when only something is unread,
// else the base title.
std::string window_title(const UnreadSummary& summary, std::string_view base);

struct KnownPerson {
  std::string user_id;
  std::string name;                  // as on the first shared server
  std::vector<std::string> servers;  // keys, in server-list order
  bool online = false;               // online on a connected server
};
// Everyone but the user, once each: online first, then by lower-cased name
// (byte order), then by user id.
std::vector<KnownPerson> known_people(const state::SharedState& s);

// The people list kept between frames: worked out again only when the
// shared state was written since (the generation of its lock moved).
class KnownPeopleCache {
 public:
  const std::vector<KnownPerson>& get(const state::SharedState& s, std::uint64_t generation);

 private:
  std::optional<std::uint64_t> generation_;
  std::vector<KnownPerson> people_;
};

}  // namespace tovra::app
