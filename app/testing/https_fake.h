#pragma once
// A local HTTPS server for the client's tests and benchmarks: a self-signed
// certificate made with GnuTLS (for localhost, a few *.localhost names and
// 127.0.0.1) written as a CA file, a listening socket on loopback, and one
// thread per connection answering one GET from a handler.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovra::test {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool announce_length = true;  // else the body ends when the connection closes
};

class HttpsFake {
 public:
  using Handler = std::function<FakeAnswer(const std::string& target)>;

  explicit HttpsFake(Handler handler);
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  int port() const { return port_; }
  // The PEM file of the certificate, to be trusted as a CA.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // The request targets received ("/v1/gifs/search?..."), in order.
  std::vector<std::string> targets() const;
  std::size_t requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::string cert_pem_, key_pem_;
  void* credentials_ = nullptr;  // gnutls_certificate_credentials_t
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;  // guards targets_ and workers_
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;
};

}  // namespace tovra::test
