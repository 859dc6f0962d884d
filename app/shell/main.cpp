// tovra: the desktop client over the client engine.
#include <string>
#include <vector>

#include "app/shell/client_main.h"
#include "app/shell/desktop_engine.h"
#include "app/shell/process_end.h"

// Copies the arguments after the program name and runs client_main with a callback that starts the
// desktop engine or returns its error; whatever client_main returns is handed to end_process.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  tovra::main::end_process(tovra::main::client_main(args, [](const tovra::main::EngineStart& start)
                                            -> tovra::Result<std::shared_ptr<tovra::EngineApi>> {
    auto e = tovra::app::start_desktop_engine(start.profile, start.data_dir, start.repaint);
    if (!e) return e.error();
    return std::shared_ptr<tovra::EngineApi>(std::move(e).value());
  }));
}
