#pragma once
// A scripted server that logs every engine in with a given ready snapshot,
// records each request that follows and answers it (ok unless the test
// chooses another answer). For tests that look at which requests reach
// which server, and at answers a real server would not give.
#include <memory>
#include <mutex>
#include <vector>

#include "proto/base64.h"
#include "scripted_server.h"

namespace tovra::enginetest {

struct Recorder {
  std::mutex mu;               // guards seen and answer
  std::vector<Request> seen;  // every request after the login, in order
  // The answer to a request; none: ok.
  std::function<std::optional<Event>(const Request&)> answer;

  std::vector<Request> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
  // How many requests of type T arrived.
  template <typename T>
  int count() {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& r : seen) n += std::holds_alternative<T>(r) ? 1 : 0;
    return n;
  }
};

class RecordingServer {
 public:
  explicit RecordingServer(ev::Ready ready)
      : recorder_(std::make_shared<Recorder>()),
        server_(script(std::move(ready), recorder_), fresh_identity()) {}

  Recorder& recorder() { return *recorder_; }
  const ScriptedServer& server() const { return server_; }
  // A full-fingerprint link: joining it never probes.
  std::string link() const {
    return "tovra://127.0.0.1:" + std::to_string(server_.port()) + "/-/" + base64::encode(server_.fingerprint());
  }

 private:
  static quic::ServerIdentity fresh_identity() {
    auto r = quic::generate_identity();
    EXPECT_TRUE(r.ok());
    return std::move(r.value());
  }
  static ScriptedServer::Script script(ev::Ready ready, std::shared_ptr<Recorder> rec) {
    return [ready = std::move(ready), rec](ScriptedConn& c) -> asio::awaitable<void> {
      auto login = co_await c.greet();
      if (!login) co_return;
      const Event r = ready;
      co_await c.send(1, r);
      for (;;) {
        auto f = co_await c.next();
        if (!f) co_return;
        Event reply = ev::Ok{};
        {
          std::lock_guard lock(rec->mu);
          rec->seen.push_back(f->req);
          if (rec->answer)
            if (auto a = rec->answer(f->req)) reply = std::move(*a);
        }
        if (f->id != 0) co_await c.send(f->id, reply);
      }
    };
  }

  std::shared_ptr<Recorder> recorder_;
  ScriptedServer server_;
};

}  // namespace tovra::enginetest
