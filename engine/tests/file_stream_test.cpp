// Downloads and uploads against a scripted server on real QUIC: every way a
// file stream can go wrong has its text, ends only that transfer, and leaves
// the session connected.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "engine/file_transfer.h"
#include "engine_fixture.h"
#include "scripted_server.h"
#include "server/codec/file_frames.h"

namespace tovra::enginetest {
namespace {

using Kind = state::FileState::Kind;

// How the scripted server answers one file stream, chosen by the `get` id or
// the `put` name.
struct Answer {
  enum class How { reply, refuse, mute, end_without_reply };
  How how = How::reply;
  std::uint64_t size = 0;  // announced
  Bytes body;              // sent after the reply
  bool hold_open = false;  // keep the stream open after the body
  std::string error;       // refuse: the reply's text
  bool read_upload = true; // put: read the uploaded bytes before answering
};

Answer body_of(std::uint64_t announced, std::size_t sent, bool hold_open = false) {
  Answer a;
  a.size = announced;
  a.body.assign(sent, 0x5A);
  a.hold_open = hold_open;
  return a;
}

Answer how(Answer::How h, std::string error = {}) {
  Answer a;
  a.how = h;
  a.error = std::move(error);
  return a;
}

// The file side of the scripted server: answers streams from a table and
// counts what was asked.
struct FilePeer {
  std::mutex mu;  // guards everything below
  std::map<std::string, Answer> answers;
  std::map<std::string, int> asked;

  ScriptedServer::Script script() {
    return [this](ScriptedConn& c) -> asio::awaitable<void> {
      if (!co_await c.greet()) co_return;
      ev::Ready ready = ScriptedConn::ready_event();
      ready.features = {"files", "avatars"};
      const Event ev_ = ready;
      co_await c.send(1, ev_);
      for (;;) {
        auto s = co_await c.conn.accept_bidi();
        if (!s) co_return;
        asio::co_spawn(co_await asio::this_coro::executor, serve(c.conn, *s), asio::detached);
      }
    };
  }

  // A stream held open stays in its coroutine until the connection ends,
  // so it goes with the server's runtime.
  asio::awaitable<void> serve(quic::Connection conn, quic::Stream stream) {
    std::array<std::uint8_t, 4> pre{};
    if (!(co_await stream.read_exact(pre)).ok()) co_return;
    auto frame = co_await quic::read_frame(stream);
    if (!frame || !*frame) co_return;
    auto request = framing::decode_file_request(std::span<const std::uint8_t>(**frame));
    if (!request) co_return;
    std::string name;
    std::uint64_t put_size = 0;
    const bool put = std::holds_alternative<file::Put>(*request);
    if (put) {
      name = std::get<file::Put>(*request).name;
      put_size = std::get<file::Put>(*request).size;
    } else {
      name = std::get<file::Get>(*request).id;
    }
    Answer a;
    {
      std::lock_guard lock(mu);
      ++asked[name];
      a = answers.count(name) ? answers[name] : how(Answer::How::refuse, "That file is gone.");
    }
    if (put && a.read_upload) {
      auto got = co_await stream.read_to_end(static_cast<std::size_t>(put_size) + 1);
      if (!got || got->size() != put_size) co_return;
    }
    if (a.how == Answer::How::mute || a.how == Answer::How::end_without_reply) {
      if (a.how == Answer::How::end_without_reply) (void)co_await stream.finish();
      (void)co_await conn.closed();
      co_return;
    }
    FileReply reply;
    if (a.how == Answer::How::refuse) {
      reply.error = a.error;
    } else {
      reply.ok = true;
      reply.id = put ? "stored-" + name : name;
      reply.size = a.size;
    }
    Bytes out = framing::encode_file_reply(reply);
    out.insert(out.end(), a.body.begin(), a.body.end());
    (void)co_await quic::write_all(stream, out);
    if (a.hold_open) {
      (void)co_await conn.closed();
      co_return;
    }
    (void)co_await stream.finish();
    (void)co_await stream.wait_delivered();
    // Dropping the stream stops whatever the client still writes.
  }

  int count(const std::string& name) {
    std::lock_guard lock(mu);
    return asked[name];
  }
};

// Joined with shorter stand-ins for the 20 s, 120 s and 300 s limits: short
// enough that the cases that wait them out end soon (every download runs at
// once), long enough for a busy machine's replies and 10 MiB under
// sanitizers.
struct FileJoined : Joined {
  explicit FileJoined(const ScriptedServer& s)
      : Joined(s, [](EngineOptions& o) {
          o.session_timing.files.download_reply = 3s;
          o.session_timing.files.download_body = 15s;
          o.session_timing.files.upload_reply = 700ms;
        }) {}
  bool connected() const { return is(status(), state::ConnState::Connected); }
  quic::Connection connection() const { return *session().connection()->get(); }
};

// Runs `op` on the engine's runtime and waits for its result.
template <class T>
T run_in(EngineShared& shared, std::function<asio::awaitable<T>()> op) {
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  asio::co_spawn(
      shared.executor,
      [op, p]() -> asio::awaitable<void> {
        auto running = op();
        p->set_value(co_await std::move(running));
      },
      asio::detached);
  EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
  return f.get();
}

TEST(EngineFileStreams, DownloadOutcomes) {
  FilePeer peer;
  struct Case {
    std::string id;
    Answer answer;
    std::string expected;  // Failed text; empty: Ready with the body
  };
  const std::vector<Case> cases = {
      {"at-limit", body_of(10'485'760, 10'485'760), ""},
      {"empty", body_of(0, 0), ""},
      {"over-limit", body_of(10'485'761, 0, true), "file too large"},  // nothing of a body is waited for
      {"one-short", body_of(100, 99), "download cut short"},
      {"one-long", body_of(100, 101), "download cut short"},
      {"far-longer", body_of(100, 150), "stream longer than 101 bytes"},
      {"slow-body", body_of(100, 50, true), "download timed out"},
      {"gone", how(Answer::How::refuse, "That file is gone."), "That file is gone."},
      {"mute", how(Answer::How::mute), "timed out"},
      {"ended", how(Answer::How::end_without_reply), "no reply"},
  };
  for (const auto& c : cases) peer.answers[c.id] = c.answer;
  ScriptedServer server(peer.script());
  FileJoined j(server);
  ASSERT_TRUE(eventually([&] { return j.connected(); }));

  for (const auto& c : cases) {
    EXPECT_EQ(j.engine.fetch_file(j.key, c.id).kind, Kind::Loading) << c.id;
    // Asked again before it ends: still one download.
    EXPECT_EQ(j.engine.fetch_file(j.key, c.id).kind, Kind::Loading) << c.id;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    state::FileState got;
    ASSERT_TRUE(eventually([&] {
      got = j.engine.fetch_file(j.key, c.id);
      return got.kind != Kind::Loading;
    }));
    if (c.expected.empty()) {
      ASSERT_EQ(got.kind, Kind::Ready) << got.error;
      EXPECT_EQ(*got.bytes, c.answer.body);
    } else {
      EXPECT_EQ(got.kind, Kind::Failed);
      EXPECT_EQ(got.error, c.expected);
    }
    EXPECT_EQ(peer.count(c.id), 1);
  }
  // A failed file is not asked for again while its entry stays.
  EXPECT_EQ(j.engine.fetch_file(j.key, "gone").kind, Kind::Failed);
  EXPECT_EQ(peer.count("gone"), 1);
  EXPECT_TRUE(j.connected());
  EXPECT_EQ(server.connections(), 1);
}

TEST(EngineFileStreams, UploadOutcomes) {
  FilePeer peer;
  Answer early = how(Answer::How::refuse, "Images can be up to 10 MB.");
  early.read_upload = false;  // refused before the bytes, as a real server does
  peer.answers["fine.png"] = body_of(3, 0);
  peer.answers["early.png"] = early;
  peer.answers["late.png"] = how(Answer::How::refuse, "Only PNG, JPEG, GIF and WebP images can be sent.");
  peer.answers["mute.png"] = how(Answer::How::mute);
  peer.answers["ended.png"] = how(Answer::How::end_without_reply);
  ScriptedServer server(peer.script());
  FileJoined j(server);
  ASSERT_TRUE(eventually([&] { return j.connected(); }));

  struct Case {
    std::string name;
    std::size_t size;
    std::string expected;  // the id, or the error
  };
  const std::vector<Case> cases = {
      {"fine.png", 3, "stored-fine.png"},
      {"early.png", 12u << 20, "Images can be up to 10 MB."},  // more than the stream window: the write fails
      {"late.png", 10, "Only PNG, JPEG, GIF and WebP images can be sent."},
      {"mute.png", 10, "upload timed out"},
      {"ended.png", 10, "the server didn't answer the upload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = j.connection();
    auto bytes = std::make_shared<const Bytes>(c.size, 0x42);
    // Only the mute peer waits out the reply's limit; the others may take
    // their time on a busy machine.
    net::FileTiming timing = j.engine.record()->timing.files;
    if (c.expected != "upload timed out") timing.upload_reply = 15s;
    auto got = run_in<Result<std::string>>(*j.engine.record(), [&]() -> asio::awaitable<Result<std::string>> {
      co_return co_await net::upload(conn, FileKind::Attachment, c.name, "image/png", bytes, timing);
    });
    EXPECT_EQ(got ? *got : got.message(), c.expected);
    EXPECT_EQ(peer.count(c.name), 1);
  }
  EXPECT_TRUE(j.connected());
}

TEST(EngineFileStreams, NothingStartsWithoutAConnection) {
  // A server that never greets: the session keeps trying, with no connection.
  ScriptedServer server([](ScriptedConn& c) -> asio::awaitable<void> { (void)co_await c.ended(); });
  FileJoined j(server);
  EXPECT_EQ(j.engine.fetch_file(j.key, "x").kind, Kind::Missing);
  EXPECT_EQ(j.engine.fetch_file("no such server", "x").kind, Kind::Missing);
  auto cache = j.engine.record()->files.lock();
  EXPECT_EQ(cache->get(j.key, "x").kind, Kind::Missing);
}

}  // namespace
}  // namespace tovra::enginetest
