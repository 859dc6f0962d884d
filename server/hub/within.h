#pragma once
// The connection tasks' time limit is the transport's (quic/within.h).
#include "quic/within.h"

namespace tovra::hub {
using quic::within;
}  // namespace tovra::hub
