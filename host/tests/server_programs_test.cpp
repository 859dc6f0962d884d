// The server-programs folder, the choice of a program by processor name and
// the setup-by-hand export.
#include "host/server_programs.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>

#include "host/install_script.h"
#include "host/tests/test_files.h"

namespace tovra::host::install {
namespace {

namespace fs = std::filesystem;
using testing_files::read_all;
using testing_files::temp_dir;

using testing_files::mode_of;

void write_program(const fs::path& p, const std::string& bytes) { testing_files::write_file(p, bytes, 0755); }

// The tests change TOVRA_VPS_DIR, which the whole process shares, so the fixture saves it first
// and puts it back afterwards; otherwise a later test would see the folder of an earlier one.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir();
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // after setenv or unsetenv.
    if (const char* old = ::getenv("TOVRA_VPS_DIR")) old_env_ = old;
  }
  void TearDown() override {
    if (old_env_) {
      ::setenv("TOVRA_VPS_DIR", old_env_->c_str(), 1);
    } else {
      ::unsetenv("TOVRA_VPS_DIR");
    }
    fs::remove_all(dir_);
  }
  fs::path dir_;
  // Empty means the variable was not set, which differs from set to an empty text; TearDown then
  // removes it instead of setting it.
  std::optional<std::string> old_env_;
};

TEST_F(Programs, EnvironmentFolderIsTakenUncheckedAndNamedWhenMissing) {
  const fs::path missing = dir_ / "no-such-folder";
  ::setenv("TOVRA_VPS_DIR", missing.c_str(), 1);
  // The folder is returned although it doesn't exist. The failure comes only when a program is
  // looked up, and its message then gives the full path that was tried.
  EXPECT_EQ(server_programs_dir(), missing);
  auto found = server_binary_for_arch(server_programs_dir(), "x86_64");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().full(), "The Linux server program for x86_64 is missing from this Tovra install (" +
                                      (missing / "tovra-server-linux-x86_64").string() +
                                      "). Reinstall Tovra to get it back.");
}

TEST_F(Programs, WithoutEnvironmentTheFirstCandidateBesideTheProgram) {
  ::unsetenv("TOVRA_VPS_DIR");
  const fs::path own = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path dir = server_programs_dir();
  // The test program has no vps folder beside it; /usr/lib/tovra/vps wins
  // only when it holds the program.
  if (fs::is_regular_file("/usr/lib/tovra/vps/tovra-server-linux-x86_64")) {
    EXPECT_EQ(dir, fs::path("/usr/lib/tovra/vps"));
  } else {
    // When no candidate holds the program, the first one is still returned, so a later error names
    // a place beside the program.
    EXPECT_EQ(dir, own / "vps");
  }
}

TEST_F(Programs, ProcessorNames) {
  write_program(dir_ / "tovra-server-linux-x86_64", "x86");
  write_program(dir_ / "tovra-server-linux-aarch64", "arm");
  struct Case {
    const char* name;
    const char* arch;
  };
  // White space around the name is dropped and other names for the same processor are mapped: "
  // amd64 " becomes amd64, then x86_64. armv8l is what a 64-bit ARM kernel reports to a 32-bit
  // process, so it gets the aarch64 program.
  for (const Case c : {Case{"x86_64", "x86_64"}, Case{"x86_64\n", "x86_64"}, Case{" amd64 ", "x86_64"},
                       Case{"aarch64", "aarch64"}, Case{"arm64", "aarch64"}, Case{"armv8l\r\n", "aarch64"}}) {
    auto p = server_binary_for_arch(dir_, c.name);
    ASSERT_TRUE(p.ok()) << c.name;
    EXPECT_EQ(*p, dir_ / (std::string("tovra-server-linux-") + c.arch)) << c.name;
  }
  // Both programs are in the folder, so these refusals come from the name alone.
  for (const char* name : {"armv7l", "i686", "riscv64\n", ""}) {
    auto p = server_binary_for_arch(dir_, name);
    ASSERT_FALSE(p.ok()) << name;
    // The message shows the name without its line end: "riscv64\n" gives riscv64. Without a
    // newline, find returns npos and the whole name stays; the empty name shows as ().
    const std::string shown = std::string(name).substr(0, std::string(name).find('\n'));
    EXPECT_EQ(p.error().full(), "This server's processor (" + shown +
                                    ") isn't supported: Tovra needs a 64-bit x86 or ARM server.");
  }
}

TEST_F(Programs, ExportWritesProgramsThenTheEmbeddedScript) {
  const fs::path programs = dir_ / "vps";
  write_program(programs / "tovra-server-linux-x86_64", "new x86 program");
  write_program(programs / "tovra-server-linux-aarch64", "new arm program");
  // Neither the last folder nor its parent exists yet, and the path has spaces in it.
  const fs::path target = dir_ / "Tovra server files" / "deeper";
  // Older copies, one of them not executable, are replaced.
  fs::create_directories(target);
  std::ofstream(target / "tovra-server-linux-x86_64") << "old";
  // Writing over an existing file keeps its old mode, so the 0755 expected below shows that the
  // export sets the mode itself.
  fs::permissions(target / "tovra-server-linux-x86_64", fs::perms(0600));
  std::ofstream(target / "install-tovra-server.sh") << "old script, longer than nothing at all";

  auto written = export_manual_setup(programs, target);
  ASSERT_TRUE(written.ok()) << written.error().full();
  // The returned list follows a fixed order, x86_64, aarch64, then the script.
  const std::vector<fs::path> expected = {target / "tovra-server-linux-x86_64", target / "tovra-server-linux-aarch64",
                                          target / "install-tovra-server.sh"};
  EXPECT_EQ(*written, expected);
  EXPECT_EQ(read_all(expected[0]), "new x86 program");
  EXPECT_EQ(read_all(expected[1]), "new arm program");
  EXPECT_EQ(mode_of(expected[0]), 0755u);
  EXPECT_EQ(mode_of(expected[1]), 0755u);
  const std::string script = read_all(expected[2]);
  // The programs folder holds no script, so this text can only come from the copy built into the
  // program.
  EXPECT_EQ(script, install_script());
  EXPECT_EQ(script, read_all(fs::path(TOVRA_SOURCE_DIR) / "host" / "install" / "install-tovra-server.sh"));
  // The mask covers the execute bits of owner, group and others: unlike the programs, the script
  // is written without them.
  EXPECT_EQ(mode_of(expected[2]) & 0111, 0u);
}

TEST_F(Programs, ArmOnlyFolder) {
  const fs::path programs = dir_ / "vps";
  write_program(programs / "tovra-server-linux-aarch64", "arm");
  auto written = export_manual_setup(programs, dir_ / "out");
  ASSERT_TRUE(written.ok());
  // One program is enough for an export; the absent one is left out of the list without an error.
  EXPECT_EQ(*written, (std::vector<fs::path>{dir_ / "out" / "tovra-server-linux-aarch64",
                                              dir_ / "out" / "install-tovra-server.sh"}));
  auto x86 = server_binary_for_arch(programs, "x86_64");
  ASSERT_FALSE(x86.ok());
  EXPECT_NE(x86.error().full().find("is missing from this Tovra install"), std::string::npos);
}

TEST_F(Programs, ExportFailures) {
  const fs::path programs = dir_ / "empty";
  fs::create_directories(programs / "tovra-server-linux-x86_64");  // a folder is no program
  auto none = export_manual_setup(programs, dir_ / "out");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full(),
            "The Linux server programs are missing from this Tovra install (" + programs.string() + ").");
  // is_empty throws for a path that doesn't exist, so this also shows that the target folder is
  // made before the programs are found missing.
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));

  std::ofstream(dir_ / "a-file") << "x";
  // The programs folder is still the one without programs, yet the error is about creating the
  // target, because that step comes first. A regular file in the path makes it fail.
  auto blocked = export_manual_setup(programs, dir_ / "a-file" / "below");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().text(), "creating " + (dir_ / "a-file" / "below").string());
  // text() is the failed step alone; full() adds more to it.
  EXPECT_NE(blocked.error().full(), blocked.error().text());
}

TEST(InstallScript, EmbeddedBytesAreTheSourceFile) {
  EXPECT_EQ(install_script(),
            read_all(fs::path(TOVRA_SOURCE_DIR) / "host" / "install" / "install-tovra-server.sh"));
  // The interpreter line must be the very first bytes and end in a bare newline, or the kernel
  // would look for a differently named interpreter.
  EXPECT_EQ(install_script().substr(0, 10), "#!/bin/sh\n");
}

}  // namespace
}  // namespace tovra::host::install
