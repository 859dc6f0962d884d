#pragma once
// The crash hook: when any thread ends the process with an uncaught
// exception (std::terminate) or a fatal signal (SEGV, BUS, FPE, ILL, ABRT),
// it logs "crash in thread {name}: {description}" (target "tovra"), lets the
// standard report through, and when the failing thread is the main thread
// tells the user on standard error where the details are.
//
// The signal path allocates nothing and takes no lock: it formats into a
// preallocated buffer and writes with write(2) to the log descriptor and to
// standard error, then re-raises the signal with its default disposition.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::main {

// Installs the hook for the whole process. `log_path` is "tovra.log" when
// logging goes to that file (none: standard error), `log_fd` the descriptor
// it is written to. Call once, on the main thread, after logging is set up.
void install_panic_hook(std::optional<std::filesystem::path> log_path, int log_fd);

// The calling thread's name for crash reports: its own name; "main" for the
// process's main thread when it was not renamed; "unnamed" for another
// thread that still carries the name inherited from the process.
std::string current_thread_name();

// "Tovra ran into a problem and has to close.\n\n{description}\n\nDetails
// are in {log path or "the log"}\n"
std::string close_text(std::string_view description, const std::optional<std::filesystem::path>& log_path);

}  // namespace tovra::main
