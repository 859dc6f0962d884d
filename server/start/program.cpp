#include "server/start/program.h"

namespace tovra::lib {

Status run_command(const cli::Cli& cli) {
  return make_error("this server build cannot open a community yet");
}

}  // namespace tovra::lib
