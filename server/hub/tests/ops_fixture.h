#pragma once
// In-process dispatcher tests: a hub over a real store file, members planted
// in the store, and live sessions whose outbound queues the test reads back.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proto/crypto/identity.h"
#include "proto/framing.h"
#include "server/hub/dispatch.h"
#include "server/hub/hub.h"
#include "server/hub/tests/harness.h"

namespace tovra::opstest {

using hubtest::TempDir;

// A member with one live session whose frames the test can read.
struct Person {
  std::string id;
  std::uint64_t session = 0;
  std::unique_ptr<conn::ConnContext> ctx;
  std::shared_ptr<std::vector<hub::Frame>> inbox;  // frames the reader task took off the queue
};

class Ops : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Db::open(dir.path() / "tovra.db");
    ASSERT_TRUE(db.ok()) << db.message();
    hub::HubOptions o;
    o.clock = [this] { return clock_now; };
    hub = hub::Hub::create(std::move(*db), hubtest::test_identity().fingerprint, "127.0.0.1", 7000,
                           dir.path() / "files", std::move(o));
  }

  // A member planted in the store with the given rank, with one session.
  Person& add(const std::string& name, MemberRole role = MemberRole::Member, bool online = true) {
    auto key = crypto::new_identity();
    Person p;
    p.id = key.user_id();
    EXPECT_TRUE(hub->db().upsert_member(p.id, name, role).ok());
    p.ctx = std::make_unique<conn::ConnContext>(p.id, hub, hub->take_session_id());
    p.session = p.ctx->session;
    p.ctx->executor = io.get_executor();
    if (online) connect(p);
    people.push_back(std::make_unique<Person>(std::move(p)));
    return *people.back();
  }

  // One more live session for `p`'s user (the context stays the first).
  void connect(Person& p) {
    auto [client, receiver] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr);
    if (!p.inbox) p.inbox = std::make_shared<std::vector<hub::Frame>>();
    // One reader per session moves queued frames into the inbox; the test
    // polls the runtime instead of waiting.
    asio::co_spawn(
        io,
        [](hub::FrameReceiver r, std::shared_ptr<std::vector<hub::Frame>> inbox) -> asio::awaitable<void> {
          while (auto f = co_await r.next()) {
            r.written(f->size());
            inbox->push_back(std::move(*f));
          }
        }(std::move(receiver), p.inbox),
        asio::detached);
    hub->with_live([&](hub::LiveState& live) {
      hub::HubSession s;
      s.session = p.session;
      s.user_id = p.id;
      s.client = client;
      live.sessions.insert_or_assign(p.session, std::move(s));
    });
    hub->sessions_changed();
  }

  conn::Outcome run(Person& p, Request r) { return conn::dispatch(*p.ctx, std::move(r)); }

  // Every frame queued for `p` so far, decoded.
  std::vector<Event> events(Person& p) {
    std::vector<Event> out;
    if (!p.inbox) return out;
    io.restart();
    io.poll();
    for (const auto& f : *p.inbox) {
      auto d = framing::decode_server_frame(f.body());
      EXPECT_TRUE(d.ok());
      if (d.ok()) out.push_back(std::move(d->ev));
    }
    p.inbox->clear();
    return out;
  }

  void drain_all() {
    for (auto& p : people) events(*p);
  }

  // A stored avatar file of `owner` (row and bytes); returns its id.
  std::string picture(const Person& owner, int n) {
    db::StoredFile f;
    f.id = fmt::format("{:032x}", n);
    f.owner = owner.id;
    f.kind = FileKind::Avatar;
    f.name = "p.png";
    f.mime = "image/png";
    f.size = 10;
    EXPECT_TRUE(hub->db().insert_file(f).ok());
    std::filesystem::create_directories(hub->files_dir());
    std::ofstream(hub->files_dir() / f.id) << "png";
    return f.id;
  }

  asio::io_context io;
  TempDir dir;
  hub::MonoTime clock_now = std::chrono::steady_clock::now();
  std::shared_ptr<hub::Hub> hub;
  std::vector<std::unique_ptr<Person>> people;
};

// The refusal of an outcome, for table checks.
inline std::string refusal_text(const conn::Outcome& o) { return o.ok() ? std::string("ok") : o.error().message; }
inline ErrorCode refusal_code(const conn::Outcome& o) { return o.ok() ? ErrorCode::Internal : o.error().code; }
inline bool is_ok(const conn::Outcome& o) { return o.ok() && std::holds_alternative<ev::Ok>(o.value()); }

template <class E>
std::vector<E> of_type(const std::vector<Event>& evs) {
  std::vector<E> out;
  for (const auto& e : evs)
    if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
  return out;
}

}  // namespace tovra::opstest
