// The update checker against a local HTTP server: which answers offer a
// release, which leave the state alone, and the clean-up of old download
// folders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/tests/test_util.h"
#include "app/update_check.h"
#include "proto/base64.h"
#include "proto/crypto/identity.h"
#include "proto/json_writer.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;

// Answers every request on 127.0.0.1 with one fixed response until dropped.
class LocalHttp {
 public:
  LocalHttp(int status, std::string body) : status_(status), body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname() below reads it back
    // for url().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the thread does, so a client that connects at once waits in the
    // queue instead of being refused.
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttp() {
    // The order matters: shutdown() wakes a blocked accept4(), the join waits for serve() to
    // leave, and only then is the descriptor closed, so the thread never uses a closed or reused
    // number.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tovra/latest.json"; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Reached when the destructor shuts the socket down, which ends the thread.
      if (c < 0) return;
      std::string req;
      char buf[2048];
      // Searches all that has been read so far, because the blank line ending the headers may be
      // split between two reads.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // Counted before the answer is written, so a client that has its answer also finds its
      // request in requests().
      ++requests_;
      const std::string head = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      const std::string out = head + body_;
      // write() may take only part of the data, so the loop goes on from the first unsent byte.
      for (std::size_t off = 0; off < out.size();) {
        const ssize_t n = ::write(c, out.data() + off, out.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  int status_;
  std::string body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A release key made for these tests only.
crypto::IdentityKey test_key() {
  // Fixed bytes 0x30 to 0x4f, so each call gives the same key and the signer in release_file()
  // matches the user id that check() passes on.
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x30 + i);
  return crypto::identity_from_seed(seed);
}

// The result includes the surrounding quotes, which is why release_file() adds none around the
// manifest.
std::string json_string(std::string_view s) {
  std::string out;
  json::Writer::append_string(out, s);
  return out;
}

// The release file for `manifest`, signed by `key`.
std::string release_file(std::string_view manifest, const crypto::IdentityKey& key = test_key()) {
  // The signature covers the manifest's plain text, not its escaped form in the file, so it must
  // be made before json_string().
  const auto sig = key.sign(update::signed_message(manifest));
  return "{\"manifest\": " + json_string(manifest) + ", \"sig\": \"" +
         base64::encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + "\"}";
}

// With `deb` false the package entry is left out altogether, not written as null.
std::string manifest(const std::string& version, bool deb = true) {
  return R"({"version": ")" + version + R"(", "notes": "n", "released": [])" +
         (deb ? R"(, "linux_deb": {"url": "https://example.org/t.deb", "sha256": "ab", "size": 10})" : "") + "}";
}

// What a check left behind: the final state and how often it asked for a repaint.
struct Checked {
  update::UpdateState state;
  int repaints = 0;
};

// One check against a server answering `status` and `body`, starting from
// `before`.
Checked check(int status, const std::string& body, update::UpdateState before = update::Idle{}) {
  // Must outlive check_once(); the address goes through the environment because manifest_url()
  // reads it there.
  LocalHttp http(status, body);
  ::setenv("TOVRA_UPDATE_URL", http.url().c_str(), 1);
  auto repaints = std::make_shared<std::atomic<int>>(0);
  update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), [repaints] { ++*repaints; }};
  // Set directly, before the check runs, so each test chooses the state that the answer meets.
  h.shared->state = std::move(before);
  update::check_once(h, test_key().user_id());
  // Holds for every answer, good or bad: a failed check is not tried again.
  EXPECT_EQ(http.requests(), 1);
  return {update::snapshot(h), repaints->load()};
}

TEST(UpdateCheck, NewerReleaseWithPackageIsOffered) {
  // Relies on the client's own version being below 0.7.0; the table in the next test takes it to
  // be 0.6.4, so a version change touches both.
  Checked c = check(200, release_file(manifest("0.7.0")));
  auto* a = std::get_if<update::Available>(&c.state);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->manifest.version, "0.7.0");
  EXPECT_EQ(a->manifest.linux_deb->url, "https://example.org/t.deb");
  EXPECT_EQ(c.repaints, 1);
  // A newer offer replaces an older one.
  Checked again = check(200, release_file(manifest("0.8.0")), update::Available{a->manifest});
  ASSERT_TRUE(std::holds_alternative<update::Available>(again.state));
  EXPECT_EQ(std::get<update::Available>(again.state).manifest.version, "0.8.0");
}

TEST(UpdateCheck, AnswersThatOfferNothing) {
  // A well-formed signature by a fresh key, so that row can fail only on who signed.
  crypto::IdentityKey other = crypto::new_identity();
  const struct {
    const char* what;
    int status;
    std::string body;
  } cases[] = {
      {"same version", 200, release_file(manifest("0.6.4"))},
      {"older version", 200, release_file(manifest("0.6.3"))},
      {"no Linux package", 200, release_file(manifest("0.9.0", false))},
      {"signed by another key", 200, release_file(manifest("0.9.0"), other)},
      {"not a release file", 200, "<html>hello</html>"},
      {"not UTF-8", 200, "\xff\xfe"},
      {"error status", 404, release_file(manifest("0.9.0"))},
  };
  for (const auto& k : cases) {
    Checked c = check(k.status, k.body);
    EXPECT_TRUE(std::holds_alternative<update::Idle>(c.state)) << k.what;
    // No repaint is asked for when the state stays as it was.
    EXPECT_EQ(c.repaints, 0) << k.what;
  }
}

TEST(UpdateCheck, DownloadUnderWayIsNotInterrupted) {
  Checked c = check(200, release_file(manifest("0.9.0")), update::Downloading{5, 10});
  ASSERT_TRUE(std::holds_alternative<update::Downloading>(c.state));
  // The progress is untouched too, so the state was not replaced by a fresh download.
  EXPECT_EQ(std::get<update::Downloading>(c.state).received, 5u);
  EXPECT_EQ(c.repaints, 0);
  Checked failed = check(200, release_file(manifest("0.9.0")), update::Failed{"no space"});
  // A failure stays as well, even though a newer release was answered.
  EXPECT_TRUE(std::holds_alternative<update::Failed>(failed.state));
}

TEST(UpdateCheck, EmptyAddressIsUsedAndFails) {
  ::setenv("TOVRA_UPDATE_URL", "", 1);
  // A variable that is set but empty counts as an address; the default is used only when it is
  // unset, as the last lines show.
  EXPECT_EQ(update::manifest_url(), "");
  update::UpdateHandle h{std::make_shared<update::SharedUpdate>(), [] {}};
  update::check_once(h, test_key().user_id());
  EXPECT_TRUE(std::holds_alternative<update::Idle>(update::snapshot(h)));
  ::unsetenv("TOVRA_UPDATE_URL");
  EXPECT_EQ(update::manifest_url(), update::kDefaultManifestUrl);
}

TEST(UpdateCheck, StaleDownloadFoldersGoAfterAnHour) {
  TempDir dir;
  // One time is used for both the ages and the call, so the one-second difference at the limit is
  // exact.
  const auto now = fs::file_time_type::clock::now();
  auto folder = [&](const std::string& name, std::chrono::seconds age) {
    fs::create_directories(dir.path() / name / "inside");
    // Set after "inside" is made, since adding an entry renews the folder's own time.
    fs::last_write_time(dir.path() / name, now - age);
  };
  folder("tovra-update-young", std::chrono::seconds(3599));
  // Exactly 3600 seconds already counts as stale, while 3599 does not.
  folder("tovra-update-old", std::chrono::seconds(3600));
  folder("other-old", std::chrono::seconds(7200));
  // Has the prefix and the age but is a plain file, so it must stay.
  write_file(dir.path() / "tovra-update-file", "x");
  fs::last_write_time(dir.path() / "tovra-update-file", now - std::chrono::seconds(7200));
  folder("target", std::chrono::seconds(7200));
  // A check that followed links would see an old folder with the right prefix here.
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "tovra-update-link");

  update::remove_stale_folders(dir.path(), now);
  EXPECT_TRUE(fs::exists(dir.path() / "tovra-update-young"));
  EXPECT_FALSE(fs::exists(dir.path() / "tovra-update-old"));
  EXPECT_TRUE(fs::exists(dir.path() / "other-old"));
  EXPECT_TRUE(fs::exists(dir.path() / "tovra-update-file"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "tovra-update-link"));
  // The link's target keeps its contents, so nothing was deleted through the link.
  EXPECT_TRUE(fs::exists(dir.path() / "target" / "inside"));
  // A folder that cannot be listed changes nothing and does not fail.
  update::remove_stale_folders(dir.path() / "missing", now);
}

}  // namespace
}  // namespace tovra::test
