#pragma once
// The bot's run: home folder, forced configuration, engine start, join,
// the wait for the connection, the messages and the deadline. Everything
// goes through the engine's public operations and its shared state, as the
// desktop client's interface does.
//
// Runs on the program's main thread: it polls the shared state under short
// read locks and sleeps between looks; the engine works on its own threads.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "bot/options.h"
#include "engine/engine.h"
#include "proto/config.h"
#include "proto/result.h"

namespace tovra::bot {

// Where the bot's output lines go (one call per line, without the line end).
using Print = std::function<void(std::string_view line)>;

// Loads config.json of `home` (a missing or refused file gives the
// defaults), sets the display name to --name and the whole settings to the
// bot's (bot_settings), keeps the rest (saved servers...) and saves it.
// Errors: Config::save's.
Status force_config(const std::filesystem::path& home, const Options& options);

// The default settings with the bot's changes: the test camera, fixed voice
// detection at -45 dB, no echo cancellation, automatic gain or noise
// suppression, screen sound unless --no-sound.
Settings bot_settings(const Options& options);

// What a host of the driver may add: where warnings go (standard error in
// the program), and, for tests, a last change to the engine's options and a
// look at the engine on every pass of the loop.
struct Hooks {
  Print warn;
  std::function<void(EngineOptions&)> engine_options;
  std::function<void(Engine&)> each_pass;
};

// --check-isolation, or steps 2 to the end: fails with the text to show; a
// normal end is success. Without --seconds it returns only on a failure.
Status run(const Options& options, const Print& print, const Hooks& hooks = {});

}  // namespace tovra::bot
