// The update checker against a local HTTP server: which answers offer a
// release, which leave the state alone and what each logs, the loop's waits,
// its clean-up of old download folders and its reading of the address.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/base/log.h"
#include "app/testing/test_util.h"
#include "app/testing/update_test_util.h"
#include "app/update/update_check.h"
#include "engine/tests/scoped_env.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;

// The client's log at debug level, written to a file the test reads.
class LogCapture {
 public:
  LogCapture() {
    ::setenv("SPDLOG_LEVEL", "debug", 1);
    app::install_logging(dir_.path());
    ::unsetenv("SPDLOG_LEVEL");
  }
  std::string text() const { return read_file(dir_.path() / app::kLogFile); }

 private:
  TempDir dir_;
};

update::CheckConfig test_config() {
  update::CheckConfig c = update::default_check_config();
  c.public_key = test_release_key().user_id();
  c.first_delay = c.period = std::chrono::seconds(0);
  return c;
}

struct Checked {
  update::UpdateState state;
  int repaints = 0;
};

// One check against a server answering `status` and `body`, starting from
// `before`.
Checked check(int status, const std::string& body, update::UpdateState before = update::Idle{}) {
  LocalHttp http;
  http.set("/tovra/latest.json", status, body);
  ::setenv("TOVRA_UPDATE_URL", http.url("/tovra/latest.json").c_str(), 1);
  auto repaints = std::make_shared<std::atomic<int>>(0);
  update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), [repaints] { ++*repaints; }};
  h.shared->state = std::move(before);
  update::check_once(h, test_config());
  EXPECT_EQ(http.requests(), 1);
  return {update::snapshot(h), repaints->load()};
}

TEST(UpdateCheck, NewerReleaseWithPackageIsOffered) {
  LogCapture log;
  Checked c = check(200, release_file(manifest_json("0.7.0")));
  auto* a = std::get_if<update::Available>(&c.state);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->manifest.version, "0.7.0");
  EXPECT_EQ(a->manifest.linux_deb->url, "https://example.org/t.deb");
  EXPECT_EQ(c.repaints, 1);
  // A newer offer replaces an older one.
  Checked again = check(200, release_file(manifest_json("0.8.0")), update::Available{a->manifest});
  ASSERT_TRUE(std::holds_alternative<update::Available>(again.state));
  EXPECT_EQ(std::get<update::Available>(again.state).manifest.version, "0.8.0");
  const std::string text = log.text();
  EXPECT_NE(text.find(" info tovra::update: update available: 0.7.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" info tovra::update: update available: 0.8.0\n"), std::string::npos) << text;
}

TEST(UpdateCheck, AnswersThatOfferNothing) {
  LogCapture log;
  crypto::IdentityKey other = crypto::new_identity();
  const std::string too_long(update::kMaxManifestBytes + 1, ' ');
  const struct {
    const char* what;
    int status;
    std::string body;
    std::string logged;
  } cases[] = {
      {"same version", 200, release_file(manifest_json("0.6.4")), "debug tovra::update: up to date"},
      {"older version", 200, release_file(manifest_json("0.6.3")), "debug tovra::update: up to date"},
      {"no Linux package", 200, release_file(manifest_json("0.9.0", "")), "debug tovra::update: up to date"},
      {"signed by another key", 200, release_file(manifest_json("0.9.0"), other),
       " info tovra::update: update check failed: the release isn't signed with the Zevrin release key"},
      {"not a release file", 200, "<html>hello</html>", " info tovra::update: update check failed: not a release file: "},
      {"not UTF-8", 200, "\xff\xfe", " info tovra::update: update check failed: the answer is not UTF-8 text"},
      {"over 10 MiB", 200, too_long,
       " info tovra::update: update check failed: the answer is longer than 10485760 bytes"},
      {"error status", 404, release_file(manifest_json("0.9.0")), " info tovra::update: update check failed: HTTP 404"},
  };
  for (const auto& k : cases) {
    const std::size_t before = log.text().size();
    Checked c = check(k.status, k.body);
    EXPECT_TRUE(std::holds_alternative<update::Idle>(c.state)) << k.what;
    EXPECT_EQ(c.repaints, 0) << k.what;
    const std::string logged = log.text().substr(before);
    EXPECT_NE(logged.find(k.logged), std::string::npos) << k.what << ": " << logged;
  }
}

TEST(UpdateCheck, DownloadUnderWayIsNotInterrupted) {
  const update::UpdateState busy[] = {update::Downloading{5, 10}, update::Ready{"/x/tovra-1.deb", "ab"},
                                      update::Failed{"no space"}};
  for (const auto& before : busy) {
    Checked c = check(200, release_file(manifest_json("0.9.0")), before);
    EXPECT_EQ(c.state.index(), before.index());
    EXPECT_EQ(c.repaints, 0);
  }
  Checked c = check(200, release_file(manifest_json("0.9.0")), update::Downloading{5, 10});
  EXPECT_EQ(std::get<update::Downloading>(c.state).received, 5u);
}

TEST(UpdateCheck, EmptyAddressIsUsedAndFails) {
  LogCapture log;
  ::setenv("TOVRA_UPDATE_URL", "", 1);
  EXPECT_EQ(update::manifest_url(), "");
  update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), [] {}};
  update::check_once(h, test_config());
  EXPECT_TRUE(std::holds_alternative<update::Idle>(update::snapshot(h)));
  EXPECT_NE(log.text().find(" info tovra::update: update check failed: "), std::string::npos) << log.text();
  ::unsetenv("TOVRA_UPDATE_URL");
  EXPECT_EQ(update::manifest_url(), update::kDefaultManifestUrl);
  EXPECT_EQ(update::manifest_url("http://127.0.0.1:1/x"), "http://127.0.0.1:1/x");
}

TEST(UpdateCheck, BuiltInKeyIsAFullKey) {
  EXPECT_EQ(update::default_check_config().public_key.size(), 43u);
  // Nothing the tests sign passes the built-in key.
  EXPECT_NE(update::default_check_config().public_key, test_release_key().user_id());
}

TEST(UpdateCheck, StaleDownloadFoldersGoAfterAnHour) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  auto folder = [&](const std::string& name, std::chrono::seconds age) {
    fs::create_directories(dir.path() / name / "inside");
    fs::last_write_time(dir.path() / name, now - age);
  };
  folder("tovra-update-young", std::chrono::seconds(3599));
  folder("tovra-update-old", std::chrono::seconds(3600));
  folder("tovra-update-future", std::chrono::seconds(-7200));
  folder("other-old", std::chrono::seconds(7200));
  write_file(dir.path() / "tovra-update-file", "x");
  fs::last_write_time(dir.path() / "tovra-update-file", now - std::chrono::seconds(7200));
  folder("target", std::chrono::seconds(7200));
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "tovra-update-link");

  update::remove_stale_folders(dir.path(), now);
  EXPECT_TRUE(fs::exists(dir.path() / "tovra-update-young"));
  EXPECT_FALSE(fs::exists(dir.path() / "tovra-update-old"));
  EXPECT_TRUE(fs::exists(dir.path() / "tovra-update-future"));
  EXPECT_TRUE(fs::exists(dir.path() / "other-old"));
  EXPECT_TRUE(fs::exists(dir.path() / "tovra-update-file"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "tovra-update-link"));
  EXPECT_TRUE(fs::exists(dir.path() / "target" / "inside"));
  // A folder that cannot be listed changes nothing and does not fail.
  update::remove_stale_folders(dir.path() / "missing", now);
}

TEST(UpdateCheck, RuntimeFolderChoice) {
  TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(update::runtime_dir(), dir.path());
  ::setenv("XDG_RUNTIME_DIR", (dir.path() / "missing").c_str(), 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(update::runtime_dir(), fs::path("/home/someone/.cache"));
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("HOME");
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  EXPECT_EQ(update::runtime_dir(), dir.path());
}

// Ends the loop from inside its wait.
struct StopLoop {};

TEST(UpdateCheck, LoopWaitsCleansOnceAndReadsTheAddressEveryCheck) {
  TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // A clock two hours ahead of the files' own: the loop measures ages by it.
  const auto fake_now = fs::file_time_type::clock::now() + std::chrono::hours(2);
  fs::create_directories(runtime.path() / "tovra-update-aaaa");
  fs::last_write_time(runtime.path() / "tovra-update-aaaa", fake_now - std::chrono::seconds(3600));
  fs::create_directories(runtime.path() / "tovra-update-bbbb");
  fs::last_write_time(runtime.path() / "tovra-update-bbbb", fake_now - std::chrono::seconds(3599));

  LocalHttp http;
  http.set("/first.json", 200, release_file(manifest_json("0.7.0")));
  http.set("/second.json", 200, release_file(manifest_json("0.8.0")));
  ::setenv("TOVRA_UPDATE_URL", http.url("/first.json").c_str(), 1);

  auto repaints = std::make_shared<std::atomic<int>>(0);
  update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), [repaints] { ++*repaints; }};
  update::CheckConfig config = test_config();
  config.first_delay = std::chrono::seconds(8);
  config.period = std::chrono::seconds(10800);
  config.now = [fake_now] { return fake_now; };
  std::vector<std::chrono::seconds> waits;
  std::vector<std::string> offered;  // the offer seen at each wait
  bool old_folder_at_first_wait = false;
  config.sleep = [&](std::chrono::seconds d) {
    waits.push_back(d);
    if (waits.size() == 1) old_folder_at_first_wait = fs::exists(runtime.path() / "tovra-update-aaaa");
    const auto s = update::snapshot(h);
    offered.push_back(std::holds_alternative<update::Available>(s) ? std::get<update::Available>(s).manifest.version : "");
    // The next check reads the changed address.
    if (waits.size() == 2) ::setenv("TOVRA_UPDATE_URL", http.url("/second.json").c_str(), 1);
    if (waits.size() == 3) throw StopLoop{};
  };
  std::thread loop([&] {
    try {
      update::check_loop(h, config);
    } catch (const StopLoop&) {
    }
  });
  loop.join();

  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(8), std::chrono::seconds(10800),
                                                       std::chrono::seconds(10800)}));
  EXPECT_EQ(offered, (std::vector<std::string>{"", "0.7.0", "0.8.0"}));
  EXPECT_EQ(repaints->load(), 2);
  EXPECT_EQ(http.requests(), 2);
  EXPECT_TRUE(old_folder_at_first_wait);
  EXPECT_FALSE(fs::exists(runtime.path() / "tovra-update-aaaa"));
  EXPECT_TRUE(fs::exists(runtime.path() / "tovra-update-bbbb"));
}

}  // namespace
}  // namespace tovra::test
