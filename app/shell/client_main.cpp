/*
 * Takes the client from its arguments to an exit status and builds the application object for its
 * window. client_main deals with the early exits, takes the instance lock, sets up logging and the
 * panic hook, then tries the renderers in order until one run succeeds. run_window gets create_app
 * as a callback, which starts the engine and the update source and hands both to the App. Captured
 * carries the start-up values into that step; its lock pointer refers to a local of client_main,
 * which outlives the window run.
 */
#include "app/shell/client_main.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "app/ui/app.h"
#include "app/base/instance.h"
#include "app/base/log.h"
#include "app/shell/panic_hook.h"
#include "app/base/start_options.h"
#include "app/toolkit/theme.h"
#include "app/update/update_check.h"
#include "app/shell/update_frame.h"
#include "app/update/update_resume.h"
#include "engine/data_dir.h"
#include "proto/text.h"

namespace tovra::main {
namespace fs = std::filesystem;

Result<std::unique_ptr<app::WindowApp>> create_app(app::CreateContext& ctx, const Captured& captured,
                                                   const EngineFactory& start_engine) {
  app::install_fonts(ctx.window.scale());
  app::RepaintCallback repaint = app::make_repaint_callback(ctx.repaint);
  auto engine = start_engine(EngineStart{captured.profile, repaint, captured.data_dir});
  // Checked before the update source is started, so a failed engine leaves no checker running.
  if (!engine) return engine.error();
  update::UpdateHandle update{std::make_shared<update::SharedUpdate>(), app::make_repaint_callback(ctx.repaint)};
  if (captured.start_updates)
    captured.start_updates(update);
  else
    update::start_checker(update);
  app::AppStart start{captured.data_dir, captured.start_time, captured.link, captured.title, std::move(update)};
  if (captured.resume) start.resume = app::PendingResume{captured.resume->server_key, captured.resume->channel_id};
  update::FrameHooks hooks;
  // Assigning an empty UniqueFd gives up the descriptor held by client_main's lock. Without a lock
  // the hook stays unset.
  if (UniqueFd* lock = captured.instance_lock) hooks.release_instance_lock = [lock] { *lock = UniqueFd(); };
  start.update_step = update::frame_step(std::move(hooks));
  start.platform = captured.platform;
  return std::unique_ptr<app::WindowApp>(std::make_unique<app::App>(std::move(engine).value(), std::move(start)));
}

int client_main(const std::vector<std::string>& args, const EngineFactory& start_engine,
                const UpdateStarter& start_updates, const app::Platform& platform) {
  std::optional<std::string> renderer_env;
  // An unset variable and one that is not valid UTF-8 count the same: renderer_env stays empty.
  if (const char* r = std::getenv("TOVRA_RENDERER"); r && text::is_valid_utf8(r)) renderer_env = r;
  StartOptions opts = parse_start_options(args, renderer_env);
  if (opts.help) {
    std::cout << help_text() << std::flush;
    return 0;
  }
  const fs::path data_dir = state::data_dir(opts.profile);
  // Leaves before the folder is made or the lock is taken.
  if (opts.quit) return 0;

  // The folder holds the identity key: private to the user, like every
  // folder the engine makes.
  std::error_code ec;
  // create_directories returns true only when it made the folder, so an existing one keeps the
  // permissions it has.
  if (fs::create_directories(data_dir, ec)) fs::permissions(data_dir, fs::perms::owner_all, ec);
  const auto start_time = std::chrono::steady_clock::now();

  // The warnings are kept in the outcome because their place is not known yet: stderr if this copy
  // hands over, the log if it goes on.
  instance::LockOutcome lock = instance::take_lock(data_dir, opts.link);
  if (lock.handed_off) {
    // No logging in a copy that hands over: its log belongs to the running one.
    for (const auto& w : lock.warnings) std::cerr << w << '\n';
    return 0;
  }

  const app::LogSetup log = app::install_logging(state::data_dir(opts.profile));
  for (const auto& w : lock.warnings) app::logger("tovra::instance")->warn("{}", w);
  install_panic_hook(log.log_path, log.fd);

  // Read (and deleted) once, whichever renderer opens the window.
  const std::optional<update::Resume> resume = update::read_resume(data_dir);

  const std::string title = window_title(opts.profile);
  // Remains the reported error if the renderer list is empty.
  std::string last_error = "no renderer was tried";
  for (RendererKind kind : renderer_list(opts.renderer)) {
    app::WindowOptions options;
    options.title = title;
    options.renderer = kind;
    Captured captured{data_dir,   start_time,    title,  opts.profile, opts.link,
                      &lock.lock, start_updates, resume, platform};
    // Each attempt that reaches the callback runs create_app from the start and asks for a new
    // engine. The lock and the resume are obtained before the loop, so later attempts still have
    // them.
    auto ran = app::run_window(options, [&](app::CreateContext& ctx) { return create_app(ctx, captured, start_engine); });
    if (ran) return 0;
    last_error = ran.message();
    app::logger("tovra")->warn("renderer {} failed: {}", renderer_display_name(kind), last_error);
  }
  std::cerr << fmt::format("{} couldn't open its window: {}\n\nTry updating your graphics driver. Details are in {}\n",
                           kAppName, last_error, log.log_path ? log.log_path->string() : std::string("the log"));
  std::cerr << "Error: " << last_error << '\n';
  return 1;
}

}  // namespace tovra::main
