/*
 * Turns the arguments and the environment's renderer value into start options, and makes the texts
 * and renderer order that depend on them. Parsing is one pass in which later options overwrite
 * earlier ones. A renderer name is kept as given and judged only in renderer_list.
 */
#include "app/base/start_options.h"

#include <fmt/format.h>

#include "engine/data_dir.h"

namespace tovra::main {

std::string_view renderer_display_name(RendererKind kind) {
  return kind == RendererKind::Glow ? "Glow" : "Wgpu";
}

StartOptions parse_start_options(const std::vector<std::string>& all_args, std::optional<std::string> renderer_env) {
  StartOptions o;
  o.renderer = std::move(renderer_env);
  std::vector<std::string> args = all_args;
  for (const auto& a : all_args) {
    if (a.starts_with(kLinkPrefix)) {
      args = {a};
      break;
    }
  }
  // The value after an option, or none at the end of the list.
  auto next = [&](std::size_t& i) -> std::optional<std::string> {
    if (i + 1 >= args.size()) return std::nullopt;
    // Moving i past the value keeps it from being parsed as an option: --join --quit makes
    // "--quit" the link.
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--join") {
      o.link = next(i);
    } else if (a == "--quit") {
      o.quit = true;
    } else if (a == "--profile") {
      o.profile = next(i);
    } else if (a == "--renderer") {
      // As the last argument, --renderer also clears the environment's choice.
      o.renderer = next(i);
    } else if (a.starts_with(kLinkPrefix)) {
      o.link = a;
    }
  }
  if (o.profile && !state::valid_profile_name(*o.profile)) o.profile.reset();
  return o;
}

std::string help_text() {
  return fmt::format(
      "{} — voice, video, screen share and chat\n"
      "\n"
      "  --profile NAME   use a separate identity (run two copies on one PC)\n"
      "  --join LINK      join a server from an invite link on start\n"
      "  --renderer wgpu|glow\n"
      "  --quit           ask a running Tovra to quit (the installer uses this)\n",
      kAppName);
}

std::string window_title(const std::optional<std::string>& profile) {
  if (!profile) return std::string(kAppName);
  return fmt::format("{} ({})", kAppName, *profile);
}

std::vector<RendererKind> renderer_list(const std::optional<std::string>& choice) {
  // A named renderer comes alone, with no second one to try; "GLOW" matches neither name and gives
  // both.
  if (choice && *choice == "glow") return {RendererKind::Glow};
  if (choice && *choice == "wgpu") return {RendererKind::Wgpu};
  return {RendererKind::Glow, RendererKind::Wgpu};
}

}  // namespace tovra::main
