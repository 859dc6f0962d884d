// The App's queries the views ask of it; its construction and the frame
// loop, which place every view, are the shell's (app/shell/frame_loop.cpp).
#include "app/ui/app.h"

#include "engine/bugs/target.h"

namespace tovra::app {

bool App::bug_target_available() const { return bugs::server_target().has_value(); }

bool FrameContext::bug_target_available() const { return bugs::server_target().has_value(); }

FrameContext App::frame_context() {
  return FrameContext{*engine_,
                      platform_,
                      clock_,
                      frames_,
                      repaint_within_,
                      repaint_,
                      keys_,
                      *images_,
                      *video_uploader_,
                      free_texture_,
                      [this](const std::string& server, std::int64_t channel, std::string name,
                             std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions) {
                        attachment_check_(drafts_, server, channel, std::move(name), std::move(bytes), actions);
                      },
                      update_,
                      known_people_,
                      copied_};
}

}  // namespace tovra::app
