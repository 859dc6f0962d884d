// Installing a downloaded update with a stand-in pkexec first on PATH that
// records its arguments: the exact command, the check of the stored file,
// each failure text, and the detached relaunch.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "app/testing/test_util.h"
#include "app/update/update_install.h"
#include "proto/crypto/digest.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Waits up to two minutes for `path` to hold a complete line.
bool wait_for_line(const fs::path& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    const std::string t = read_file(path);
    if (!t.empty() && t.back() == '\n') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    fs::create_directories(bin_);
    fs::create_directories(dir_.path() / "dl");
    package_ = dir_.path() / "dl" / "tovra-1.2.3.deb";
    write_file(package_, "the package");
    sha_ = crypto::digest_hex(crypto::ByteView(std::string("the package")));
    // The program reopened: records its session and parent of the moment.
    write_script(relaunched_, "cat /proc/$$/stat > '" + (dir_.path() / "relaunched").string() + ".tmp'\n" +
                                  "echo >> '" + (dir_.path() / "relaunched").string() + ".tmp'\n" + "mv '" +
                                  (dir_.path() / "relaunched").string() + ".tmp' '" +
                                  (dir_.path() / "relaunched").string() + "'\n");
    options_.own_exe = [this] { return std::optional<std::string>(relaunched_.string()); };
    use_path(bin_.string() + ":" + saved_path_);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void use_path(const std::string& p) { ::setenv("PATH", p.c_str(), 1); }
  // A pkexec that records its arguments one a line and exits with `code`.
  void fake_pkexec(int code) {
    write_script(bin_ / "pkexec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file().string() +
                                      "'\nexit " + std::to_string(code) + "\n");
  }
  fs::path args_file() const { return dir_.path() / "pkexec-args"; }

  TempDir dir_;
  fs::path bin_ = dir_.path() / "bin";
  fs::path relaunched_ = dir_.path() / "relaunch-me";
  fs::path package_;
  std::string sha_;
  std::string saved_path_;
  update::InstallOptions options_;
};

TEST_F(UpdateInstall, RunsPkexecWithAnArgumentVectorThenRelaunchesDetached) {
  fake_pkexec(0);
  // A relative, roundabout path: apt-get gets the absolute canonical one.
  fs::create_directories(dir_.path() / "other");
  ASSERT_EQ(::chdir((dir_.path() / "other").c_str()), 0);
  auto done = update::install("../dl/./tovra-1.2.3.deb", sha_, options_);
  ASSERT_TRUE(done) << done.message();
  EXPECT_EQ(lines(read_file(args_file())),
            (std::vector<std::string>{"apt-get", "install", "-y", fs::canonical(package_).string()}));
  ASSERT_TRUE(fs::canonical(package_).is_absolute());

  // The shell reopens the program about 2 s later, in a session of its own.
  ASSERT_TRUE(wait_for_line(dir_.path() / "relaunched"));
  const std::string stat = read_file(dir_.path() / "relaunched");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  const long pid = std::stol(stat);
  EXPECT_EQ(session, pid);  // the shell became the program, which leads its session
}

TEST_F(UpdateInstall, PackageChangedOrGoneRunsNothing) {
  fake_pkexec(0);
  write_file(package_, "the packagX");
  auto changed = update::install(package_, sha_, options_);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.message(), update::kChangedOnDisk);
  fs::remove(package_);
  auto gone = update::install(package_, sha_, options_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), update::kChangedOnDisk);
  EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(UpdateInstall, FailureTexts) {
  // Cancelled or failed: nothing is relaunched.
  fake_pkexec(1);
  auto refused = update::install(package_, sha_, options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), update::kNotInstalled);
  EXPECT_TRUE(fs::exists(args_file()));

  // No pkexec anywhere on PATH.
  fs::remove(bin_ / "pkexec");
  use_path(bin_.string());
  auto absent = update::install(package_, sha_, options_);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.message(), std::string(update::kNoPkexec) + "No such file or directory");

  // pkexec there (its script names its interpreter itself), but no sh on PATH.
  fake_pkexec(0);
  auto no_shell = update::install(package_, sha_, options_);
  ASSERT_FALSE(no_shell);
  EXPECT_EQ(no_shell.message(), std::string(update::kNoRelaunch) + "No such file or directory");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(dir_.path() / "relaunched"));
}

TEST(UpdateOwnExe, IsThisProgram) {
  auto exe = update::own_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(fs::path(*exe), fs::canonical("/proc/self/exe"));
}

// Run by the test below in a copy of this program that deletes its own file.
TEST(UpdateOwnExe, HelperPrintsOwnPathAfterItsFileIsGone) {
  const char* out = std::getenv("TOVRA_TEST_OWN_EXE_OUT");
  if (!out) return;
  fs::remove(fs::canonical("/proc/self/exe"));
  write_file(out, update::own_exe().value_or("none") + "\n");
}

TEST(UpdateOwnExe, ReplacedProgramDropsTheDeletedMark) {
  TempDir dir;
  const fs::path copy = dir.path() / "copy of tests";
  fs::copy_file(fs::canonical("/proc/self/exe"), copy);
  fs::permissions(copy, fs::perms::owner_all);
  const fs::path out = dir.path() / "out";
  RunResult r = run(copy.string(), {"--gtest_filter=UpdateOwnExe.HelperPrintsOwnPathAfterItsFileIsGone"},
                    {"TOVRA_TEST_OWN_EXE_OUT=" + out.string()}, {}, 120);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(read_file(out), copy.string() + "\n");
}

}  // namespace
}  // namespace tovra::test
