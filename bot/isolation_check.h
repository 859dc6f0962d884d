#pragma once
// The bot's --check-isolation: loads the voice-isolation model and times
// 300 hops of a quiet tone through it.
#include "bot/driver.h"

namespace tovra::bot {

// Prints "voice isolation model: loaded in {} ms; {:.2f} ms per 10 ms of
// audio (slowest {:.2f} ms)". Errors: the stage's.
Status check_isolation(const Print& print);

}  // namespace tovra::bot
