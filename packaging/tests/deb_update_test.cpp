// The self-update with the real package. Runs through in-test-root: the
// package of this build is installed with apt into the test root, then a
// local HTTP server offers a newer package made by the same packaging (in a
// release file signed with the test key), and the client's own check,
// download and install put it in place, the test root's apt standing in
// for pkexec's prompt and the system's apt.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/testing/update_test_util.h"
#include "app/update/update_check.h"
#include "app/update/update_download.h"
#include "app/update/update_install.h"
#include "proto/crypto/digest.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The status of `command` run by the shell, with its output in `out`.
int run(const std::string& command, std::string* out = nullptr) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int status = ::pclose(p);
  if (out) *out = text;
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class DebUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty()) << "run through packaging/tests/in-test-root";
    ASSERT_TRUE(fs::is_regular_file(old_deb_)) << old_deb_;
    ASSERT_TRUE(fs::is_regular_file(new_deb_)) << new_deb_;
    // Downloads land inside the root, where its apt can read them.
    fs::create_directories(runtime_);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }

  // The version of the installed package in the root ("" when none).
  std::string installed_version() {
    std::string out;
    if (run("chroot " + quoted(root_) + " dpkg-query -W -f '${Version}' tovra", &out) != 0) return "";
    return out;
  }

  // Waits for the download thread to end, Ready or Failed.
  update::UpdateState finished_download(const update::UpdateHandle& handle) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    for (;;) {
      auto s = update::snapshot(handle);
      if (!std::holds_alternative<update::Downloading>(s) || std::chrono::steady_clock::now() > deadline) return s;
      std::this_thread::sleep_for(50ms);
    }
  }

  const std::string root_ = env("TOVRA_TEST_ROOT");
  const fs::path old_deb_ = env("TOVRA_OLD_DEB");
  const fs::path new_deb_ = env("TOVRA_NEW_DEB");
  const fs::path runtime_ = fs::path(root_) / "run/tovra-user";
};

TEST_F(DebUpdate, TheOfferedPackageReplacesTheInstalledOne) {
  // The release of this build, installed as a user would.
  fs::copy_file(old_deb_, fs::path(root_) / "tmp" / old_deb_.filename());
  std::string out;
  ASSERT_EQ(run("chroot " + quoted(root_) + " apt-get update -qq", &out), 0) << out;
  ASSERT_EQ(run("chroot " + quoted(root_) + " apt-get install -y -qq " + quoted("/tmp/" + old_deb_.filename().string()),
                &out),
            0)
      << out;
  ASSERT_EQ(installed_version(), update::kRunningVersion);

  // A newer release, found by the client's check.
  const std::string package = read_all(new_deb_);
  LocalHttp http;
  http.set("/tovra-0.9.0.deb", 200, package);
  http.set("/tovra/latest.json", 200,
           release_file(manifest_json("0.9.0", http.url("/tovra-0.9.0.deb"),
                                      crypto::digest_hex(crypto::ByteView(package)), package.size())));
  update::UpdateHandle handle;
  handle.repaint = [] {};
  update::CheckConfig config = update::default_check_config();
  config.public_key = test_release_key().user_id();
  ::setenv("TOVRA_UPDATE_URL", http.url("/tovra/latest.json").c_str(), 1);
  update::check_once(handle, config);
  ::unsetenv("TOVRA_UPDATE_URL");
  const auto offer = update::snapshot(handle);
  ASSERT_TRUE(std::holds_alternative<update::Available>(offer));
  const update::Manifest manifest = std::get<update::Available>(offer).manifest;
  ASSERT_EQ(manifest.version, "0.9.0");

  // The button's download, with its size and hash checks.
  update::start_download(handle, manifest);
  const auto done = finished_download(handle);
  if (const auto* failed = std::get_if<update::Failed>(&done)) FAIL() << failed->message;
  ASSERT_TRUE(std::holds_alternative<update::Ready>(done));
  const auto ready = std::get<update::Ready>(done);
  EXPECT_EQ(ready.path.filename(), "tovra-0.9.0.deb");
  EXPECT_EQ(read_all(ready.path), package);

  // The install, through the root's apt in place of pkexec's.
  const fs::path relaunched = fs::path(root_) / "tmp/relaunched";
  update::InstallOptions options;
  options.install_command = {TOVRA_APT_IN_ROOT, root_, "install", "-y"};
  const fs::path relaunch = fs::path(root_) / "tmp/relaunch";
  {
    std::ofstream script(relaunch);
    script << "#!/bin/sh\ntouch " << quoted(relaunched.string()) << "\n";
  }
  fs::permissions(relaunch, fs::perms::owner_all);
  options.own_exe = [relaunch] { return std::optional<std::string>(relaunch.string()); };
  const auto installed = update::install(ready.path, ready.sha256, options);
  ASSERT_TRUE(installed.ok()) << installed.message();
  EXPECT_EQ(installed_version(), "0.9.0");
  ASSERT_EQ(run("chroot " + quoted(root_) + " tovra --help", &out), 0) << out;
  EXPECT_TRUE(out.starts_with("Tovra — voice, video, screen share and chat")) << out;
  // The client would be reopened 2 s later.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(relaunched) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(relaunched));
}

}  // namespace
}  // namespace tovra::test
