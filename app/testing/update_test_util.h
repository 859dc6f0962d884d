#pragma once
// Helpers of the self-update tests: a local HTTP server, the test release
// key and signed release files made with it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "proto/crypto/identity.h"

namespace tovra::test {

// Serves fixed answers by path on 127.0.0.1 until dropped, one request per
// connection; unknown paths get 404.
class LocalHttp {
 public:
  LocalHttp();
  ~LocalHttp();
  LocalHttp(const LocalHttp&) = delete;
  LocalHttp& operator=(const LocalHttp&) = delete;

  // Answers `path` with `status` and `body` from now on. Thread: any.
  void set(const std::string& path, int status, std::string body);
  // While held, requests wait unanswered. Thread: any.
  void hold(bool on);
  std::string url(const std::string& path) const;
  int requests() const { return requests_; }

 private:
  void serve();

  struct Answer {
    int status = 404;
    std::string body;
  };
  std::mutex mu_;  // guards answers_ and held_
  std::condition_variable released_;
  std::map<std::string, Answer> answers_;
  bool held_ = false;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A release key made for these tests only.
crypto::IdentityKey test_release_key();

// The manifest JSON of `version`, with a Linux package of `url`, `sha256`
// and `size` unless `url` is empty; `released` lists earlier versions.
std::string manifest_json(const std::string& version, const std::string& url = "https://example.org/t.deb",
                          const std::string& sha256 = "ab", std::uint64_t size = 10,
                          const std::string& released = "");

// The release file for `manifest`, signed by `key`.
std::string release_file(std::string_view manifest, const crypto::IdentityKey& key = test_release_key());

}  // namespace tovra::test
