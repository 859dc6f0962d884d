#pragma once
// Workers the client starts and does not wait for (a dictionary load, the
// emoji atlas's decode), each on a thread of its own. The client's process
// ends without waiting for them (app/shell/process_end.h). A test program
// joins every one before it exits (join_background), so that none is still
// running, or part way through ending, when the process exits: static
// destructors would run under it, and the leak checker's walk over the
// process's threads at exit can fault on a thread that is ending.
#include <functional>

namespace tovra::app {

// Runs `job` on a new thread named `name` (a literal, at most 15
// characters). Throws
// std::system_error, as std::thread does, when no thread can be started.
// Thread: any.
void start_background(const char* name, std::function<void()> job);

// Joins every worker started so far (those still running are waited for).
// Thread: any but a worker's own.
void join_background();

}  // namespace tovra::app
