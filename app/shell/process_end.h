#pragma once
// The end of the client's process once its window has closed and the engine
// has shut down. Detached workers (a dictionary load, a GIF download, an
// emoji decode) may still be running and logging; a normal exit would
// destroy the static objects they use (the log's state, library globals)
// under them. So the buffered output is flushed, the leak check of a
// sanitizer build is run while everything is still in place, and the
// process ends without running static destructors.
namespace tovra::main {

[[noreturn]] void end_process(int code);

}  // namespace tovra::main
