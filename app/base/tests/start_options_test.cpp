#include "app/base/start_options.h"

#include <gtest/gtest.h>

namespace tovra::main {
namespace {

using Args = std::vector<std::string>;
using Opt = std::optional<std::string>;

TEST(StartOptions, Table) {
  // A profile name may have 32 characters. One with 33 is dropped whole, not shortened.
  const std::string p32(32, 'a'), p33(33, 'a');
  struct Case {
    // Only what follows the program name.
    Args args;
    // The renderer from the environment, used when --renderer isn't given. A --renderer without a
    // value still counts as given: with "wgpu" here the result is no choice at all.
    Opt env;
    Opt link;
    bool quit;
    bool help;
    Opt profile;
    Opt renderer;
  } cases[] = {
      {{}, {}, {}, false, false, {}, {}},
      {{"--help"}, {}, {}, false, true, {}, {}},
      {{"-h"}, {}, {}, false, true, {}, {}},
      {{"--quit"}, {}, {}, true, false, {}, {}},
      {{"--join", "tovra://h/c/f"}, {}, "tovra://h/c/f", false, false, {}, {}},
      {{"--join"}, {}, {}, false, false, {}, {}},
      {{"--join", "x", "--join"}, {}, {}, false, false, {}, {}},  // a later option replaces
      {{"--profile", "work"}, {}, {}, false, false, "work", {}},
      {{"--profile", "--quit"}, {}, {}, false, false, "--quit", {}},  // consumed whatever it is
      {{"--profile", "a", "--profile", "b"}, {}, {}, false, false, "b", {}},
      {{"--profile"}, {}, {}, false, false, {}, {}},
      {{"--profile", ""}, {}, {}, false, false, {}, {}},
      {{"--profile", "a b"}, {}, {}, false, false, {}, {}},
      {{"--profile", "a.b"}, {}, {}, false, false, {}, {}},
      {{"--profile", "team-2_b"}, {}, {}, false, false, "team-2_b", {}},
      {{"--profile", p32}, {}, {}, false, false, p32, {}},
      {{"--profile", p33}, {}, {}, false, false, {}, {}},
      {{"--profile", "work", "tovra://h/c/f"}, {}, "tovra://h/c/f", false, false, {}, {}},  // the link wins
      {{"tovra://a", "--quit", "tovra://b"}, {}, "tovra://a", false, false, {}, {}},
      {{"tovra://a", "--help"}, {}, "tovra://a", false, false, {}, {}},
      {{"--autostart", "whatever", "-x"}, {}, {}, false, false, {}, {}},
      {{"--renderer", "glow"}, "wgpu", {}, false, false, {}, "glow"},
      {{"--renderer"}, "wgpu", {}, false, false, {}, {}},
      {{}, "wgpu", {}, false, false, {}, "wgpu"},
      {{"--QUIT", "--Help"}, {}, {}, false, false, {}, {}},  // case-sensitive
  };
  for (const auto& c : cases) {
    std::string where;
    // Joins the arguments so that a failure shows which row it came from.
    for (const auto& a : c.args) where += a + " ";
    StartOptions o = parse_start_options(c.args, c.env);
    EXPECT_EQ(o.link, c.link) << where;
    EXPECT_EQ(o.quit, c.quit) << where;
    EXPECT_EQ(o.help, c.help) << where;
    EXPECT_EQ(o.profile, c.profile) << where;
    EXPECT_EQ(o.renderer, c.renderer) << where;
  }
}

TEST(StartOptions, RendererList) {
  using K = RendererKind;
  // A known name gives a list of one, with no fallback to the other renderer. No choice, an empty
  // one, an unknown one or one in the wrong case gives both, Glow first.
  struct Case {
    Opt choice;
    std::vector<K> list;
  } cases[] = {
      {{}, {K::Glow, K::Wgpu}},       {"glow", {K::Glow}},         {"wgpu", {K::Wgpu}},
      {"GLOW", {K::Glow, K::Wgpu}},   {"vulkan", {K::Glow, K::Wgpu}}, {"", {K::Glow, K::Wgpu}},
  };
  for (const auto& c : cases) EXPECT_EQ(renderer_list(c.choice), c.list) << c.choice.value_or("(none)");
  EXPECT_EQ(renderer_display_name(K::Glow), "Glow");
  EXPECT_EQ(renderer_display_name(K::Wgpu), "Wgpu");
}

TEST(StartOptions, TitleAndHelp) {
  EXPECT_EQ(window_title(std::nullopt), "Tovra");
  EXPECT_EQ(window_title(std::string("work")), "Tovra (work)");
  // Compared as a whole, so a new option or a changed space in the help has to be repeated here.
  EXPECT_EQ(help_text(),
            "Tovra — voice, video, screen share and chat\n"
            "\n"
            "  --profile NAME   use a separate identity (run two copies on one PC)\n"
            "  --join LINK      join a server from an invite link on start\n"
            "  --renderer wgpu|glow\n"
            "  --quit           ask a running Tovra to quit (the installer uses this)\n");
}

}  // namespace
}  // namespace tovra::main
