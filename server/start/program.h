#pragma once
// What tovra-server does with a parsed command line.
#include "proto/result.h"
#include "server/start/cli.h"

namespace tovra::lib {

// Runs the command: the one-shot jobs (invite, owner-invite, links) on the
// calling thread, printing their output on standard output; `run` (also
// without a subcommand) sets up logging and serves. Result: ok, or the
// failure to report as "Error: {text}" with exit status 1.
Status run_command(const cli::Cli& cli);

}  // namespace tovra::lib
