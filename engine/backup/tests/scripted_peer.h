#pragma once
// A scripted file-stream peer on the real QUIC layer: a server endpoint on
// loopback that answers each backup item as the test wrote it, including
// the ways a server can go wrong (a refusal, a size it does not send, no
// reply at all), and records which items were asked for.
#include <asio.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proto/crypto/constants.h"
#include "proto/framing.h"
#include "quic/endpoint.h"
#include "quic/stream_framing.h"
#include "quic/udp_socket.h"
#include "server/codec/file_frames.h"
#include "server/hub/tests/harness.h"

namespace tovra::backuptest {

using Bytes = std::vector<std::uint8_t>;

// The answer to one item.
struct Answer {
  enum class Kind { bytes, refuse, mute, end_without_reply };
  Kind kind = Kind::bytes;
  Bytes bytes;                          // sent after the reply
  std::optional<std::uint64_t> size;    // announced; bytes.size() when none
  std::string error;                    // refuse: the reply's error text
  bool hold_open = false;               // after the bytes, keep the stream open

  static Answer data(Bytes b) {
    Answer a;
    a.bytes = std::move(b);
    return a;
  }
  static Answer text(std::string_view s) { return data(Bytes(s.begin(), s.end())); }
  static Answer refused(std::string e) {
    Answer a;
    a.kind = Kind::refuse;
    a.error = std::move(e);
    return a;
  }
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(asio::io_context& io) {
    auto s = udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{hubtest::test_identity()});
    EXPECT_TRUE(s.ok());
    endpoint_ = std::shared_ptr<quic::Endpoint>(std::move(s->endpoint));
    asio::co_spawn(io, accept_loop(endpoint_, state_), asio::detached);
  }
  ~ScriptedPeer() { endpoint_->close(0, ""); }

  void answer(const std::string& item, Answer a) {
    std::lock_guard lock(state_->mu);
    state_->answers[item] = std::move(a);
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(state_->mu);
    return state_->asked;
  }
  asio::ip::udp::endpoint address() const { return endpoint_->local_address(); }

  // A client connection to this peer (no login: the peer does not ask).
  asio::awaitable<quic::Connection> connect(quic::Endpoint& client) {
    quic::ClientConfig config;
    config.verifier = quic::make_pinned_verifier(hubtest::test_identity().fingerprint, 32);
    auto conn = co_await client.connect(address(), config);
    EXPECT_TRUE(conn.ok());
    auto hs = co_await conn->handshake();
    EXPECT_TRUE(hs.ok());
    co_return *conn;
  }

 private:
  struct State {
    mutable std::mutex mu;  // guards answers and asked
    std::map<std::string, Answer> answers;
    std::vector<std::string> asked;
    std::vector<quic::Stream> held;  // streams kept open on purpose
  };

  static asio::awaitable<void> accept_loop(std::shared_ptr<quic::Endpoint> ep, std::shared_ptr<State> state) {
    for (;;) {
      auto conn = co_await ep->accept();
      if (!conn) co_return;
      asio::co_spawn(co_await asio::this_coro::executor, serve(*conn, state), asio::detached);
    }
  }

  static asio::awaitable<void> serve(quic::Connection conn, std::shared_ptr<State> state) {
    for (;;) {
      auto s = co_await conn.accept_bidi();
      if (!s) co_return;
      asio::co_spawn(co_await asio::this_coro::executor, serve_stream(*s, state), asio::detached);
    }
  }

  static asio::awaitable<void> serve_stream(quic::Stream stream, std::shared_ptr<State> state) {
    std::array<std::uint8_t, 4> preamble{};
    Status got = co_await stream.read_exact(preamble);
    if (!got) co_return;
    auto frame = co_await quic::read_frame(stream);
    if (!frame || !*frame) co_return;
    auto request = framing::decode_file_request(std::span<const std::uint8_t>(**frame));
    if (!request) co_return;
    const std::string item = std::get<file::Backup>(*request).item;
    Answer a;
    {
      std::lock_guard lock(state->mu);
      state->asked.push_back(item);
      auto it = state->answers.find(item);
      a = it == state->answers.end() ? Answer::refused("Unknown backup item.") : it->second;
    }
    if (a.kind == Answer::Kind::mute || a.kind == Answer::Kind::end_without_reply) {
      if (a.kind == Answer::Kind::end_without_reply) (void)co_await stream.finish();
      std::lock_guard lock(state->mu);
      state->held.push_back(stream);
      co_return;
    }
    FileReply reply;
    if (a.kind == Answer::Kind::refuse) {
      reply = framing::failed_file_reply(a.error);
    } else {
      reply.ok = true;
      reply.id = item;
      reply.size = a.size.value_or(a.bytes.size());
    }
    Bytes out = framing::encode_file_reply(reply);
    out.insert(out.end(), a.bytes.begin(), a.bytes.end());
    (void)co_await quic::write_all(stream, out);
    if (a.hold_open) {
      std::lock_guard lock(state->mu);
      state->held.push_back(stream);
      co_return;
    }
    (void)co_await stream.finish();
    (void)co_await stream.wait_delivered();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<quic::Endpoint> endpoint_;
};

// A valid-looking database snapshot of `n` bytes (the SQLite header first).
inline Bytes fake_database(std::size_t n) {
  Bytes b(n, 0x2A);
  const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  for (std::size_t i = 0; i < 16 && i < n; ++i) b[i] = static_cast<std::uint8_t>(header[i]);
  return b;
}

}  // namespace tovra::backuptest
