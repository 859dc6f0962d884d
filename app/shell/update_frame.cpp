/*
 * Turns the update state into notices, an install and the end of the process. The closure built by
 * frame_step takes one snapshot per call and acts on its Available, Ready or Failed case; other
 * states pass without effect. The last announced manifest lives on between calls: it stops
 * repeated notices and is handed to store_result after a failure.
 */
#include "app/shell/update_frame.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/base/log.h"
#include "app/update/update_install.h"
#include "app/update/update_resume.h"

namespace tovra::update {
namespace {

// Where the user is: the call's server and channel, else the selected
// server; nothing when neither.
void save_resume(const app::FrameContext& ctx, const app::NavState& nav) {
  // The read access ends with the inner block, before write_resume runs. A channel comes only from
  // a call; the fallback to the selected server leaves it empty.
  std::optional<std::string> server;
  std::optional<std::int64_t> channel;
  {
    auto s = ctx.engine.shared().read();
    if (s->voice) {
      server = s->voice->server;
      channel = s->voice->channel_id;
    }
  }
  if (!server) server = nav.selected_server;
  if (server) write_resume(ctx.engine.data_dir(), *server, channel);
}

}  // namespace

std::function<void(const app::FrameContext&, const app::NavState&, app::WindowControl&)> frame_step(
    FrameHooks hooks) {
  if (!hooks.install)
    hooks.install = [](const std::filesystem::path& p, std::string_view sha) { return install(p, sha); };
  if (!hooks.quit)
    hooks.quit = [] {
      // Detached threads still run: end without running their destructors.
      app::logger("tovra::app")->flush();
      // _Exit does not promise to flush stdio buffers, so they are flushed by hand first.
      std::fflush(nullptr);
      std::_Exit(0);
    };
  // Held by pointer because the closure's captures are const when it is called, and so that copies
  // of the std::function share one value.
  auto announced = std::make_shared<std::optional<Manifest>>();
  return [hooks = std::move(hooks), announced](const app::FrameContext& ctx, const app::NavState& nav,
                                               app::WindowControl&) {
    const UpdateHandle& handle = ctx.update;
    if (!handle.shared) return;
    const UpdateState now = snapshot(handle);
    if (const auto* a = std::get_if<Available>(&now)) {
      // Compared by version: an offer that returns after a failure stays quiet, a different
      // version is announced.
      if (!*announced || (*announced)->version != a->manifest.version) {
        ctx.engine.push_notice_locked(fmt::format(fmt::runtime(kAnnounceFormat), a->manifest.version), false);
        *announced = a->manifest;
      }
    } else if (const auto* r = std::get_if<Ready>(&now)) {
      save_resume(ctx, nav);
      auto installed = hooks.install(r->path, r->sha256);
      if (installed) {
        app::logger("tovra::app")->info("quitting to install the update");
        if (hooks.release_instance_lock) hooks.release_instance_lock();
        ctx.engine.shutdown();
        std::this_thread::sleep_for(hooks.quit_delay);
        hooks.quit();
        // A replaced quit hook may return; without this the failure notice would follow a
        // successful install.
        return;
      }
      ctx.engine.push_notice_locked(fmt::format(fmt::runtime(kFailedFormat), installed.message()), true);
      store_result(handle, *announced);
    } else if (const auto* f = std::get_if<Failed>(&now)) {
      ctx.engine.push_notice_locked(fmt::format(fmt::runtime(kFailedFormat), f->message), true);
      store_result(handle, *announced);
    }
  };
}

}  // namespace tovra::update
