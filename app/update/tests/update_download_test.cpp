// The update download against a local HTTP server: which bodies are stored,
// the failure texts, the private folder and the file's name, progress, and
// the button's start of the thread.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/testing/test_util.h"
#include "app/testing/update_test_util.h"
#include "app/update/update_check.h"
#include "app/update/update_download.h"
#include "proto/crypto/digest.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;

// Only a to f change, which is enough for hexadecimal text: "ab12" becomes "AB12".
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Download folders made below the runtime folder.
std::vector<fs::path> download_folders(const fs::path& runtime) {
  // The listing is not recursive, so only entries directly below the runtime folder count.
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(runtime))
    if (e.path().filename().string().starts_with("tovra-update-")) out.push_back(e.path());
  return out;
}

// Each test gets its own runtime folder and server. XDG_RUNTIME_DIR points runtime_dir() at that
// folder, so the download folders land where a test can list them.
class UpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }

  // Runs one download of the release `package` as the server serves `served`.
  update::UpdateState run(const std::string& package, const std::string& served, const std::string& sha256,
                          const std::string& version = "1.2.3", int status = 200) {
    // The job's size below comes from `package` while the server sends `served`, so a test can
    // make the two disagree.
    http_.set("/t.deb", status, served);
    update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), [this] { ++repaints_; }};
    // The download runs on the calling thread, so the state has reached its final value when the
    // snapshot is taken.
    update::download({http_.url("/t.deb"), sha256, package.size(), version, h});
    return update::snapshot(h);
  }

  TempDir runtime_;
  LocalHttp http_;
  std::atomic<int> repaints_{0};
};

TEST_F(UpdateDownload, ExactBodyIsStoredInAPrivateFolder) {
  const std::string package = "debian package bytes";
  const std::string hash = crypto::digest_hex(crypto::ByteView(package));
  const update::UpdateState s = run(package, package, hash);
  auto* ready = std::get_if<update::Ready>(&s);
  ASSERT_TRUE(ready) << (std::holds_alternative<update::Failed>(s) ? std::get<update::Failed>(s).message : "");
  EXPECT_EQ(ready->sha256, hash);
  EXPECT_EQ(ready->path.filename(), "tovra-1.2.3.deb");
  EXPECT_EQ(read_file(ready->path), package);
  const fs::path folder = ready->path.parent_path();
  EXPECT_EQ(folder.parent_path(), runtime_.path());
  const std::string name = folder.filename().string();
  // 13 characters of "tovra-update-" and two digits for each of 12 random bytes. A shorter name
  // must stop the test here, because the next search starts at position 13.
  ASSERT_EQ(name.size(), 13u + 24u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos) << name;
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The 20 bytes cross no 256 KiB boundary, so the one progress report is the closing one of
  // fetch().
  EXPECT_GE(repaints_.load(), 2);  // progress, then the result
}

TEST_F(UpdateDownload, BodiesAndHashes) {
  const std::string package(1000, 'p');
  const std::string hash = crypto::digest_hex(crypto::ByteView(package));
  const std::string mismatch(update::kMismatch);
  // The release's size stays 1000 in each row. A body of 1001 bytes is still taken in and fails
  // the later size comparison, while 1002 bytes are refused during the transfer, which gives a
  // different text.
  const struct {
    const char* what;
    std::string served;
    std::string sha256;
    int status;
    std::string message;  // empty: Ready
  } cases[] = {
      {"exact", package, hash, 200, ""},
      {"upper-case hash in the release file", package, upper(hash), 200, ""},
      {"one byte short", package.substr(1), hash, 200, mismatch},
      {"one byte long", package + "x", hash, 200, mismatch},
      {"two bytes long", package + "xy", hash, 200, "the download broke off: more than the release's 1000 bytes arrived"},
      {"other bytes", std::string(1000, 'q'), hash, 200, mismatch},
      {"error status", package, hash, 404, "couldn't download the update: HTTP 404"},
  };
  for (const auto& k : cases) {
    // A row that succeeds leaves its folder behind. Without a fresh runtime folder the check for
    // no download folders would find it in a later row.
    fs::remove_all(runtime_.path());
    fs::create_directory(runtime_.path());
    const update::UpdateState s = run(package, k.served, k.sha256, "1.2.3", k.status);
    if (k.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<update::Ready>(s)) << k.what;
      // Compared with the lower-case hash in the upper-case row too, since Ready carries the
      // lowered form.
      EXPECT_EQ(std::get<update::Ready>(s).sha256, hash) << k.what;
      EXPECT_EQ(read_file(std::get<update::Ready>(s).path), package) << k.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<update::Failed>(s)) << k.what;
      EXPECT_EQ(std::get<update::Failed>(s).message, k.message) << k.what;
      // Nothing reaches the disk before the bytes are checked.
      EXPECT_TRUE(download_folders(runtime_.path()).empty()) << k.what;
    }
  }
}

TEST_F(UpdateDownload, NoConnectionIsARequestFailure) {
  update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), [] {}};
  // The hash and size are never compared, because the request fails before a body exists.
  update::download({"http://127.0.0.1:1/t.deb", "ab", 10, "1.0", h});
  const auto s = update::snapshot(h);
  ASSERT_TRUE(std::holds_alternative<update::Failed>(s));
  // Only the prefix is fixed here; the rest of the text comes from the HTTP layer.
  EXPECT_TRUE(std::get<update::Failed>(s).message.starts_with(update::kRequestFailed)) << std::get<update::Failed>(s).message;
}

TEST_F(UpdateDownload, FolderThatCannotBeMade) {
  ::unsetenv("XDG_RUNTIME_DIR");
  // With XDG_RUNTIME_DIR unset, runtime_dir() falls back to $HOME/.cache. Creating that parent
  // fails without a report, and the mkdir that follows supplies the "Not a directory" text.
  write_file(runtime_.path() / "plain", "");
  ::setenv("HOME", (runtime_.path() / "plain").c_str(), 1);  // $HOME/.cache lies below a file
  // The body has to match its hash, because the folder is made only after that check.
  const std::string package = "bytes";
  const auto s = run(package, package, crypto::digest_hex(crypto::ByteView(package)));
  ASSERT_TRUE(std::holds_alternative<update::Failed>(s));
  EXPECT_EQ(std::get<update::Failed>(s).message, "couldn't make a download folder: Not a directory");
}

TEST_F(UpdateDownload, ProgressIsPublishedPerChunk) {
  // 786532 bytes: the boundaries lie at 262144, 524288 and 786432, and 100 bytes follow the last
  // one.
  const std::string package(3 * 262144 + 100, 'z');
  http_.set("/big.deb", 200, package);
  std::vector<std::uint64_t> seen;
  auto shared = std::make_shared<update::SharedUpdate>();
  update::UpdateHandle h{shared, [&] {
                           // Called by the download thread, never under the mutex.
                           const auto s = update::snapshot(update::UpdateHandle{shared, {}});
                           // The last call finds Ready instead of Downloading and adds nothing to
                           // `seen`.
                           if (auto* d = std::get_if<update::Downloading>(&s)) {
                             EXPECT_EQ(d->total, package.size());
                             seen.push_back(d->received);
                           }
                         }};
  update::download({http_.url("/big.deb"), crypto::digest_hex(crypto::ByteView(package)), package.size(), "2", h});
  EXPECT_TRUE(std::holds_alternative<update::Ready>(update::snapshot(h)));
  // One per 256 KiB crossed, and the end unless the last crossing was it.
  ASSERT_GE(seen.size(), 3u);
  // Three reports when the piece that crosses 786432 also ends the body, four when the last bytes
  // come in a later piece.
  EXPECT_LE(seen.size(), 4u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), package.size());
}

TEST(UpdatePackage, FileNames) {
  EXPECT_EQ(update::package_file_name("1.2.3"), "tovra-1.2.3.deb");
  EXPECT_EQ(update::package_file_name("v1.2/3 beta"), "tovra-v1.23beta.deb");
  // The slashes go and the dots stay, so the result is a single file name that cannot climb out of
  // its folder.
  EXPECT_EQ(update::package_file_name("../../etc/x"), "tovra-....etcx.deb");
  // The limit is 32 kept characters, so the last eight nines and "abc" are cut.
  EXPECT_EQ(update::package_file_name(std::string(40, '9') + "abc"), "tovra-" + std::string(32, '9') + ".deb");
  EXPECT_EQ(update::package_file_name(""), "tovra-.deb");
}

TEST_F(UpdateDownload, ButtonStartsTheThreadOnlyWithAPackage) {
  // An empty callback is allowed: publish() tests it before calling.
  update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), {}};
  update::Manifest none;
  none.version = "1.0";
  // Without a Linux package the call returns before it touches the state, so Idle remains.
  update::start_download(h, none);
  EXPECT_TRUE(std::holds_alternative<update::Idle>(update::snapshot(h)));

  const std::string package = "package";
  http_.set("/p.deb", 200, package);
  std::mutex mu;
  std::condition_variable cv;
  // Taking `mu` before notifying closes the gap between the waiter's test of the state and its
  // sleep. publish() stores the state before it calls this, so a woken waiter sees the new value.
  h.repaint = [&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  };
  update::Manifest m;
  m.version = "1.0";
  m.linux_deb = update::Asset{http_.url("/p.deb"), crypto::digest_hex(crypto::ByteView(package)), package.size()};
  h.shared->state = update::Available{m};
  // Without the hold the small package could arrive before the snapshot, and Downloading with 0
  // bytes would be missed.
  http_.hold(true);  // the thread waits for the answer
  update::start_download(h, m);
  const auto started = update::snapshot(h);
  ASSERT_TRUE(std::holds_alternative<update::Downloading>(started));
  EXPECT_EQ(std::get<update::Downloading>(started).received, 0u);
  EXPECT_EQ(std::get<update::Downloading>(started).total, package.size());

  // Locked before the answer is let go, so the callback cannot notify until wait_for has released
  // `mu`.
  std::unique_lock lock(mu);
  http_.hold(false);
  // Failed ends the wait as well, so a broken download shows at once in the check below and not
  // after two minutes. The predicate takes the state's mutex while holding `mu`; publish() has let
  // go of the state's mutex before the callback takes `mu`, so the two orders cannot deadlock.
  cv.wait_for(lock, std::chrono::seconds(120), [&] {
    const auto s = update::snapshot(h);
    return std::holds_alternative<update::Ready>(s) || std::holds_alternative<update::Failed>(s);
  });
  EXPECT_TRUE(std::holds_alternative<update::Ready>(update::snapshot(h)));
}

}  // namespace
}  // namespace tovra::test
