// tovra-server: parses the command line and hands it to the start-up code.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "server/start/cli.h"
#include "server/start/program.h"

// Parses the arguments after the program name, then either prints the parser's early output and
// returns its status or runs the command, returning 1 if that fails.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = tovra::cli::parse(args);
  if (auto* early = std::get_if<tovra::cli::EarlyExit>(&parsed)) {
    std::fputs(early->out.c_str(), stdout);
    std::fputs(early->err.c_str(), stderr);
    return early->status;
  }
  tovra::Status done = tovra::lib::run_command(std::get<tovra::cli::Cli>(parsed));
  if (!done) {
    // Flushing first puts buffered normal output ahead of the error text when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "\nError: %s\n", done.message().c_str());
    return 1;
  }
  return 0;
}
