#pragma once
// The client's command line and renderer choice, read once at start.
// Everything here is pure: callers pass the arguments and the environment's
// values, so the whole table of options is testable without a process.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::main {

// Invite links handed over by the desktop begin with this.
inline constexpr std::string_view kLinkPrefix = "tovra://";
inline constexpr std::string_view kAppName = "Tovra";
inline constexpr std::string_view kAppId = "tovra";

// The renderers, in the order tried by default. "glow" is OpenGL 3.3 core;
// "wgpu" is the OpenGL 2.1 fallback for drivers without 3.3.
enum class RendererKind { Glow, Wgpu };

// "Glow" or "Wgpu", as messages show them.
std::string_view renderer_display_name(RendererKind kind);

struct StartOptions {
  std::optional<std::string> link;
  bool quit = false;
  bool help = false;
  std::optional<std::string> profile;   // already validated: none when dropped
  std::optional<std::string> renderer;  // TOVRA_RENDERER, replaced by --renderer
};

// Parses the arguments after the program name. `renderer_env` is the value
// of TOVRA_RENDERER (none when unset or not UTF-8). An argument beginning
// with "tovra://" replaces the whole list by the first such argument; options
// that take a value consume the next argument whatever it is, and with no
// next argument the value becomes none; later options replace earlier ones;
// anything else is ignored. An invalid profile (state::valid_profile_name)
// is dropped silently.
StartOptions parse_start_options(const std::vector<std::string>& args, std::optional<std::string> renderer_env);

// The text `--help` prints, ending in a line end.
std::string help_text();

// "Tovra", or "Tovra (work)" for the profile "work".
std::string window_title(const std::optional<std::string>& profile);

// [Glow] for exactly "glow", [Wgpu] for exactly "wgpu", else both in order.
std::vector<RendererKind> renderer_list(const std::optional<std::string>& choice);

}  // namespace tovra::main
