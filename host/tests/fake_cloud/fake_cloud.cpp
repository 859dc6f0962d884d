/*
 * A small HTTP/1.1 server built on Asio coroutines. accept_loop starts one serve coroutine per
 * connection; serve reads a request, gets the response from answer, writes it and repeats until
 * the peer or a "Connection: close" ends it. Coroutines and handlers all run on the one thread the
 * constructor starts, so a handler that blocks holds up every connection. The routes, the log and
 * the connection count are shared with the test's threads and guarded by `mu`.
 */
#include "host/tests/fake_cloud/fake_cloud.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <thread>

namespace tovra::host::fake_cloud {
namespace {

using asio::ip::tcp;
// Makes operations return the error code as the first tuple element instead of throwing, so a
// dropped connection simply ends its coroutine.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Changes ASCII letters only and ignores the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return "";
}

struct FakeCloud::State : std::enable_shared_from_this<FakeCloud::State> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string address;
  std::thread thread;

  mutable std::mutex mu;  // guards the fields below
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<HttpRequest> log;
  std::size_t accepted = 0;

  HttpResponse answer(const HttpRequest& req) {
    // The handler is copied out and called without the lock, so it may itself call on() or
    // requests(). Its own request is already in the log by then.
    Handler h;
    {
      std::lock_guard lock(mu);
      log.push_back(req);
      auto it = routes.find({req.method, req.path()});
      if (it != routes.end()) h = it->second;
    }
    if (h) return h(req);
    return HttpResponse{404, R"({"id":"not_found","message":"The resource you were accessing could not be found."})"};
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Lives across requests: a read may fetch bytes beyond the blank line, and those belong to the
    // body or to the next request.
    asio::streambuf buf;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(socket, buf, "\r\n\r\n", kTuple);
      if (ec) co_return;
      std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(n));
      buf.consume(n);
      HttpRequest req;
      std::size_t pos = head.find("\r\n");
      const std::string line = head.substr(0, pos);
      // For "GET /v2/sizes?page=2 HTTP/1.1", sp1 is 3 and sp2 is 20, so the target is the 16
      // characters from position 4.
      const auto sp1 = line.find(' ');
      const auto sp2 = line.find(' ', sp1 + 1);
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      pos += 2;
      while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        // end == pos is the empty line that closes the headers.
        if (end == pos || end == std::string::npos) break;
        const std::string h = head.substr(pos, end - pos);
        const auto colon = h.find(':');
        if (colon != std::string::npos) req.headers.emplace_back(h.substr(0, colon), trim(h.substr(colon + 1)));
        pos = end + 2;
      }
      std::size_t length = 0;
      if (const std::string cl = req.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
      // Part of the body may have come with the headers: of 100 bytes with 30 buffered, 70 are
      // read. The check also keeps the unsigned subtraction from wrapping.
      if (buf.size() < length) {
        auto [ec2, m] = co_await asio::async_read(socket, buf, asio::transfer_exactly(length - buf.size()), kTuple);
        if (ec2) co_return;
      }
      req.body.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(length));
      buf.consume(length);
      const bool close = lower(req.header("Connection")) == "close";

      const HttpResponse resp = answer(req);
      // Content-Length is needed on a connection that stays open, as the client can't tell
      // otherwise where the body ends.
      std::string out = fmt::format("HTTP/1.1 {} Status\r\nContent-Type: {}\r\nContent-Length: {}\r\n", resp.status,
                                    resp.content_type, resp.body.size());
      for (const auto& [k, v] : resp.headers) out += fmt::format("{}: {}\r\n", k, v);
      if (close) out += "Connection: close\r\n";
      out += "\r\n";
      out += resp.body;
      auto [wec, w] = co_await asio::async_write(socket, asio::buffer(out), kTuple);
      if (wec || close) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        ++accepted;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// The socket is bound and listening before the constructor returns, so port() is valid and clients
// can connect at once. Port 0 lets the system choose.
FakeCloud::FakeCloud(const std::string& address) : state_(std::make_shared<State>()) {
  state_->address = address;
  const tcp::endpoint at(asio::ip::make_address(address), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  // Must come before the thread starts: run() returns immediately when there is no work.
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

// stop() abandons waiting coroutines, but a handler already running finishes before join()
// returns. Destroying the object from a handler would make the thread join itself.
FakeCloud::~FakeCloud() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t FakeCloud::port() const { return state_->acceptor.local_endpoint().port(); }

std::string FakeCloud::base() const {
  const bool v6 = state_->address.find(':') != std::string::npos;
  return v6 ? fmt::format("http://[{}]:{}", state_->address, port()) : fmt::format("http://{}:{}", state_->address, port());
}

void FakeCloud::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeCloud::on(std::string method, std::string path, HttpResponse fixed) {
  on(std::move(method), std::move(path), [fixed](const HttpRequest&) { return fixed; });
}

// Returns a copy, so the caller can walk through it while further requests arrive.
std::vector<HttpRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

std::size_t FakeCloud::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted;
}

}  // namespace tovra::host::fake_cloud
