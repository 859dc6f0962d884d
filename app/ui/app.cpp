// The App's queries the views ask of it; its construction and the frame
// loop, which place every view, are the shell's (app/shell/frame_loop.cpp).
#include "app/ui/app.h"

#include "engine/bugs/target.h"

namespace tovra::app {

bool App::bug_target_available() const { return bugs::server_target().has_value(); }

}  // namespace tovra::app
