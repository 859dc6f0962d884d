#pragma once
// A local stand-in of the DigitalOcean API for tests: HTTP/1.1 with
// keep-alive on a loopback port, answers chosen per method and path by the
// test (a fixed answer or a function of the request), every request kept in
// a log (method, target, headers, body). Unset routes answer 404 with a JSON
// error body.
//
// Runs its own thread; every member may be called from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::host::fake_cloud {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The path without its query.
  std::string path() const { return target.substr(0, target.find('?')); }
  // The first header of that name (any letter case); empty when none.
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  HttpResponse(int status_code = 200, std::string body_text = {}, std::string type = "application/json",
               std::vector<std::pair<std::string, std::string>> more_headers = {})
      : status(status_code), body(std::move(body_text)), content_type(std::move(type)), headers(std::move(more_headers)) {}

  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

class FakeCloud {
 public:
  // Listens on `address` ("127.0.0.1" by default), port chosen by the system.
  explicit FakeCloud(const std::string& address = "127.0.0.1");
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::uint16_t port() const;
  // "http://{address}:{port}".
  std::string base() const;

  // Answers requests of `method` on `path` (the target without its query);
  // a later call for the same route replaces the earlier one.
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, HttpResponse fixed);

  std::vector<HttpRequest> requests() const;
  // Connections accepted so far.
  std::size_t connections() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tovra::host::fake_cloud
