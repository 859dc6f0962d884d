/*
 * Serves canned HTTP answers from a single loopback thread and builds signed release documents.
 * The thread takes one connection at a time: it reads the request head, counts it, waits while
 * answers are held, then looks up the path and replies. Tests change the answers and the hold from
 * their own threads under mu_. A release file wraps a manifest, such as one from manifest_json,
 * together with its signature.
 */
#include "app/testing/update_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "app/update/update_check.h"
#include "proto/base64.h"
#include "proto/json_writer.h"

namespace tovra::test {

LocalHttp::LocalHttp() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // gtest's ASSERT macros cannot be used in a constructor, so a failure is recorded and
  // construction goes on.
  EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd_, 16), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LocalHttp::~LocalHttp() {
  // The hold is lifted first, because a request waiting on it does not look at stop_. The shutdown
  // then wakes a blocked accept4, and the descriptor is closed only after the join, while nobody
  // uses it.
  hold(false);
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

void LocalHttp::set(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  answers_[path] = Answer{status, std::move(body)};
}

void LocalHttp::hold(bool on) {
  std::lock_guard lock(mu_);
  held_ = on;
  released_.notify_all();
}

std::string LocalHttp::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttp::serve() {
  while (!stop_) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::string req;
    char buf[2048];
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // Counted before the hold, so a test can see that a held request has arrived.
    ++requests_;
    // "GET /path HTTP/1.1"
    std::string path;
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so 2 characters from 4 give "/a".
    if (const auto sp = req.find(' '); sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
    Answer answer;
    {
      std::unique_lock lock(mu_);
      released_.wait(lock, [this] { return !held_; });
      // Looked up after the wait, so an answer set during the hold is the one sent. The copy lets
      // the lock go before sending.
      if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    }
    const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                             std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string out = head + answer.body;
    for (std::size_t off = 0; off < out.size();) {
      // MSG_NOSIGNAL turns a client that hung up into an error here instead of a SIGPIPE.
      const ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(c);
  }
}

crypto::IdentityKey test_release_key() {
  std::array<std::uint8_t, 32> seed{};
  // The seed is fixed, bytes 0x30 to 0x4f, so each call yields the same key.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x30 + i);
  return crypto::identity_from_seed(seed);
}

namespace {
std::string json_string(std::string_view s) {
  std::string out;
  // The writer adds the surrounding quotes, so callers put none.
  json::Writer::append_string(out, s);
  return out;
}
}  // namespace

std::string manifest_json(const std::string& version, const std::string& url, const std::string& sha256,
                          std::uint64_t size, const std::string& released) {
  // released is pasted in as it is, so its entries must already be quoted and separated by commas.
  std::string m = "{\"version\": " + json_string(version) + ", \"notes\": \"n\", \"released\": [" + released + "]";
  if (!url.empty())
    m += ", \"linux_deb\": {\"url\": " + json_string(url) + ", \"sha256\": " + json_string(sha256) +
         ", \"size\": " + std::to_string(size) + "}";
  return m + "}";
}

std::string release_file(std::string_view manifest, const crypto::IdentityKey& key) {
  // The signature is made from this exact manifest text. It is embedded as an escaped JSON string,
  // so decoding gives back the same bytes; reformatting them would break verification.
  const auto sig = key.sign(update::signed_message(manifest));
  return "{\"manifest\": " + json_string(manifest) + ", \"sig\": \"" +
         base64::encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + "\"}";
}

}  // namespace tovra::test
