#pragma once
// A one-slot wake-up for a coroutine waiting on state kept elsewhere under a
// mutex (quic/wake.h): notify() from any thread; wait() returns once a
// notification is pending (several notifications before a wait collapse
// into one), false when the wait was cancelled.
#include "quic/wake.h"

namespace tovra::hub {

using Signal = quic::Wake;

}  // namespace tovra::hub
