// tovra: the desktop client over the client engine.
#include <string>
#include <vector>

#include "app/client_main.h"
#include "app/process_end.h"
#include "app/real_engine.h"

// Passes the command line without the program name to `client_main`, with a callback that starts a
// RealEngine or returns its start error; what `client_main` returns goes to `end_process`.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  tovra::main::end_process(tovra::main::client_main(args, [](const tovra::main::EngineStart& start)
                                            -> tovra::Result<std::shared_ptr<tovra::app::EngineApi>> {
    auto e = tovra::app::RealEngine::start(start.profile, start.data_dir, start.repaint);
    if (!e) return e.error();
    return std::shared_ptr<tovra::app::EngineApi>(std::move(e).value());
  }));
}
