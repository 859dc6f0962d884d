#pragma once
// Bug reports from the engine: the report is built and sent to the
// bug-report server (engine/bugs/) on a connection of its own, and the
// outcome becomes a notice.
#include <asio.hpp>

#include <memory>

#include "engine/engine.h"
#include "proto/records.h"

namespace tovra::bugs {

// Sends `report` to server_target() over the engine's client endpoints,
// then pushes the notice "Thanks! Your bug report was sent." or the error
// notice "Couldn't send the bug report: {error}" and asks for a repaint.
asio::awaitable<void> send_report(std::shared_ptr<EngineShared> shared, BugReport report);

}  // namespace tovra::bugs
