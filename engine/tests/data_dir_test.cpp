/*
 * Table-driven checks of how data_dir picks the data folder. Two tests hand it a DataDirEnv built
 * in the test, so the machine's own variables play no part; the last one sets real process
 * variables and calls it without an environment.
 */
#include "engine/data_dir.h"

#include <gtest/gtest.h>

namespace tovra::state {
namespace {

// The three fields stand for TOVRA_HOME, XDG_CONFIG_HOME and HOME, in that order.
DataDirEnv home_only() { return DataDirEnv{std::nullopt, std::nullopt, std::string("/home/ann")}; }

// A refused profile name raises no error but falls back to the base folder: 32 letters get a
// subfolder, 33 don't.
TEST(DataDir, ProfileNames) {
  const std::filesystem::path base = "/home/ann/.config/tovra";
  struct Case {
    std::optional<std::string> profile;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {std::nullopt, base},
      {"team-2_b", base / "profiles" / "team-2_b"},
      {std::string(32, 'a'), base / "profiles" / std::string(32, 'a')},
      {std::string(33, 'a'), base},
      {"", base},
      {"a.b", base},
      {"a b", base},
      {"../x", base},
      {"\xc3\xa9t\xc3\xa9", base},
  };
  for (const Case& c : cases) {
    // Copied by hand so that no profile (nullopt) stays distinct from an empty name; the view
    // borrows from the case, which outlives the call.
    std::optional<std::string_view> p;
    if (c.profile) p = *c.profile;
    EXPECT_EQ(data_dir(p, home_only()), c.want) << c.profile.value_or("(none)");
  }
}

TEST(DataDir, BaseFolderRules) {
  struct Case {
    const char* what;
    DataDirEnv env;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"TOVRA_HOME wins", {"/srv/t", "/x", "/home/ann"}, "/srv/t"},
      {"TOVRA_HOME relative is used unchanged", {"rel/t", "/x", "/home/ann"}, "rel/t"},
      {"empty TOVRA_HOME is the current folder", {"", "/x", "/home/ann"}, "."},
      {"non-UTF-8 TOVRA_HOME is ignored", {"/srv/\xff", "/x", "/home/ann"}, "/x/tovra"},
      {"absolute XDG_CONFIG_HOME", {std::nullopt, "/x", "/home/ann"}, "/x/tovra"},
      {"relative XDG_CONFIG_HOME is ignored", {std::nullopt, "x/y", "/home/ann"}, "/home/ann/.config/tovra"},
      {"empty XDG_CONFIG_HOME is ignored", {std::nullopt, "", "/home/ann"}, "/home/ann/.config/tovra"},
      {"no home folder", {std::nullopt, std::nullopt, std::nullopt}, ".tovra"},
      {"no home folder, relative XDG", {std::nullopt, "x", std::nullopt}, ".tovra"},
  };
  for (const Case& c : cases) EXPECT_EQ(data_dir(std::nullopt, c.env), c.want) << c.what;
  // Paths compare element by element, so the leading "." must be present: "profiles/p1" alone
  // would not be equal.
  EXPECT_EQ(data_dir("p1", Case{"", {"", {}, {}}, ""}.env), std::filesystem::path(".") / "profiles" / "p1");
}

// The steps build on each other: each spoils the variable that decided the step before, so the
// next source in line has to answer.
TEST(DataDir, ReadsTheProcessEnvironment) {
  ::setenv("TOVRA_HOME", "/tmp/tovra-env-home", 1);
  EXPECT_EQ(data_dir("p"), std::filesystem::path("/tmp/tovra-env-home/profiles/p"));
  ::setenv("TOVRA_HOME", "\xfe\xff", 1);
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/tmp/xdg/tovra"));
  ::unsetenv("TOVRA_HOME");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/tmp/home-of-test", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/tmp/home-of-test/.config/tovra"));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tovra::state
