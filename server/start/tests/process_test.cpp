// The program seen from outside: exit statuses, texts and files.
#include <gtest/gtest.h>

#include <filesystem>

#include "process_util.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

TEST(Program, HelpAndVersion) {
  TempDir dir;
  Outcome help = run_server({"--help"}, dir.path, dir.path);
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(help.out.rfind("Host a Tovra community: text channels, voice, webcams and screen sharing.\n", 0),
            0u)
      << help.out;
  EXPECT_NE(help.out.find("Run the server (default)"), std::string::npos);
  EXPECT_TRUE(help.err.empty());

  Outcome version = run_server({"-V"}, dir.path, dir.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tovra-server 0.6.4\n");
  // The child runs in dir.path, so a data folder made by default would show up here.
  EXPECT_FALSE(fs::exists(dir.path / "tovra-data"));
}

TEST(Program, BadArgumentsExitTwoBeforeTouchingTheDataFolder) {
  TempDir dir;
  const auto data = (dir.path / "data").string();
  // Each list breaks a different rule: an unknown option, --bind placed after the job name, a
  // negative count, and a host name where an IP address is needed. The address in the second list
  // is well formed, so only its position can be refused.
  const std::vector<std::vector<std::string>> bad = {
      {"--data", data, "--frob"},
      {"--data", data, "links", "--bind", "127.0.0.1:1"},
      {"--data", data, "invite", "--uses", "-1"},
      {"--data", data, "--bind", "example.org:7766", "run"},
  };
  for (const auto& args : bad) {
    Outcome o = run_server(args, dir.path, dir.path);
    EXPECT_EQ(o.status, 2) << args.back();
    EXPECT_TRUE(o.out.empty());
    EXPECT_NE(o.err.find("error: "), std::string::npos) << o.err;
    // Neither the folder that was named nor the default one may appear, so arguments have to be
    // checked before any file work.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(dir.path / "tovra-data"));
  }
}

}  // namespace
}  // namespace tovra::testing
