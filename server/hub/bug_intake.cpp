// Bug reports sent instead of a login. The inbox with its switch, rate
// limits and caps is not part of this server yet: every report is refused.
#include "server/hub/hub.h"

namespace tovra::hub {

std::optional<std::string> Hub::receive_bug_report(const IpAddress&, const BugReport&) {
  return std::string("This server doesn't collect bug reports.");
}

}  // namespace tovra::hub
