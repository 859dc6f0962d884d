#pragma once
// Peer text bound for the hub's log lines: proto/log_text.h, under the name
// the hub's code uses.
#include "proto/log_text.h"

namespace tovra::hub {
using text::log_text;
}  // namespace tovra::hub
