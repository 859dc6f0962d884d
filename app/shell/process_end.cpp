/*
 * Pushes out log and stream buffers, then ends the process on the spot.
 */
#include "app/shell/process_end.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tovra::main {

void end_process(int code) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // Called by hand because _Exit skips the exit handlers that normally run it.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

}  // namespace tovra::main
