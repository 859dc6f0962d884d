#include "server/hub/conn.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <array>
#include <cstring>
#include <variant>

#include "proto/base64.h"
#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "quic/stream_framing.h"
#include "server/hub/dispatch.h"
#include "server/hub/file_streams.h"
#include "server/hub/log_text.h"
#include "server/hub/media_relay.h"
#include "server/hub/shard_packing.h"
#include "server/hub/signal.h"
#include "server/hub/within.h"
#include "server/rules/keys.h"
#include "server/rules/name_rules.h"

namespace tovra::conn {
namespace {

using namespace asio::experimental::awaitable_operators;
using hub::Frame;
using hub::Hub;

constexpr std::size_t kUserIdLength = 43;
constexpr std::size_t kClientDescriptionChars = 48;

using hub::within;

// The same for a wait without a result: true when it completed in time.
asio::awaitable<bool> within(std::chrono::milliseconds limit, asio::awaitable<void> op) {
  auto wrapped = [](asio::awaitable<void> o) -> asio::awaitable<bool> {
    co_await std::move(o);
    co_return true;
  };
  co_return (co_await within(limit, wrapped(std::move(op)))).has_value();
}

hub::IpAddress ip_of(const asio::ip::udp::endpoint& ep) {
  const auto a = ep.address();
  if (a.is_v4()) return hub::IpAddress::v4(a.to_v4().to_bytes());
  return hub::IpAddress::v6(a.to_v6().to_bytes());
}

std::string remote_text(const quic::Connection& c) {
  const auto ep = c.remote_address();
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Writes one whole frame on the control stream (before the writer exists).
asio::awaitable<Status> write_frame(quic::Stream& stream, const Frame& frame) {
  co_return co_await stream.write(frame.bytes());
}

Event error_event(const Refusal& r) { return Event{ev::Error{r.code, r.message}}; }

// The error reply, the end of the sending side and the wait that lets it
// reach the client before the connection closes: until the client has
// acknowledged it, at most the final pause (a fixed pause let the close
// overtake a reply still on its way to a slow client).
asio::awaitable<void> refuse_and_pause(Hub& hub, quic::Stream& stream, std::uint64_t re, const Refusal& r) {
  const Frame reply = hub::encode_frame(re, error_event(r));
  (void)co_await write_frame(stream, reply);
  (void)co_await stream.finish();
  (void)co_await within(hub.options().timeouts.final_pause, stream.wait_delivered());
}

// A last reply before the connection is closed at once: the close would
// otherwise overtake the reply, so the stream is finished and its delivery
// awaited (for at most the final pause).
asio::awaitable<void> last_reply(Hub& hub, quic::Stream& stream, const Frame& reply) {
  Status written = co_await write_frame(stream, reply);
  if (!written) co_return;
  (void)co_await stream.finish();
  (void)co_await within(hub.options().timeouts.final_pause, stream.wait_delivered());
}

// Every accepted key has exactly one text form: the decoded bytes must
// encode back to the very text.
bool key_matches_user_id(std::string_view user_id) {
  auto bytes = crypto::b64url_decode(user_id);
  if (!bytes) return false;
  return base64::encode(std::span<const std::uint8_t>(*bytes)) == user_id;
}

std::string name_or_anonymous(std::optional<std::string> name) { return name ? std::move(*name) : "Anonymous"; }

// The request loop of a logged-in connection; returns how it ended.
asio::awaitable<Status> request_loop(ConnContext& ctx, quic::FrameReader& reader, quic::Stream& stream,
                                     const hub::Client& client) {
  for (;;) {
    auto read = co_await conn::read_frame(reader, stream);
    if (!read) co_return read.error();
    if (!*read) co_return Status{};
    ClientFrame frame = std::move(**read);

    const double cost = request_cost(frame.req);
    Outcome outcome = ctx.requests.take(cost, ctx.hub->now())
                          ? dispatch(ctx, std::move(frame.req))
                          : Outcome(Refusal{ErrorCode::RateLimited, "Slow down a little."});
    if (frame.id == 0) continue;

    Frame reply = outcome ? hub::encode_frame(frame.id, *outcome) : hub::encode_frame(frame.id, error_event(outcome.error()));
    if (reply.size() > hub::kMaxReplyFrame)
      reply = hub::encode_frame(frame.id, error_event(Refusal{ErrorCode::Internal, "That reply was too big to send."}));
    client.send_frame(reply);
  }
}

// Runs the writer and reports its end through `done`.
void spawn_writer(asio::any_io_executor ex, hub::FrameReceiver frames, quic::Stream stream,
                  std::shared_ptr<hub::Signal> done) {
  asio::co_spawn(ex, writer_task(std::move(frames), std::move(stream)),
                 [done](std::exception_ptr) { done->notify(); });
}

}  // namespace

asio::awaitable<Result<std::optional<ClientFrame>>> read_frame(quic::FrameReader& reader, quic::Stream& stream) {
  auto body = co_await reader.next(stream);
  if (!body) co_return body.error();
  if (!*body) co_return std::optional<ClientFrame>{};
  auto frame = hub::decode_request(**body);
  if (!frame) co_return make_error(frame.error().text_for_log());
  co_return std::optional<ClientFrame>(std::move(frame).value());
}

asio::awaitable<void> writer_task(hub::FrameReceiver frames, quic::Stream stream) {
  // Frames that queued up meanwhile go out in one write (up to this many
  // bytes): one hand-over to the transport for a burst of fan-out.
  constexpr std::size_t kCoalesce = 256 << 10;
  std::vector<std::uint8_t> burst;
  for (;;) {
    std::optional<Frame> frame = co_await frames.next();
    if (!frame) break;
    std::optional<Frame> more = frame->size() < kCoalesce ? frames.try_next() : std::nullopt;
    if (!more) {
      Status st = co_await stream.write(frame->bytes());
      if (!st) break;
      frames.written(frame->size());
      continue;
    }
    burst.clear();
    burst.insert(burst.end(), frame->bytes().begin(), frame->bytes().end());
    for (; more; more = burst.size() < kCoalesce ? frames.try_next() : std::nullopt)
      burst.insert(burst.end(), more->bytes().begin(), more->bytes().end());
    Status st = co_await stream.write(burst);
    if (!st) break;
    frames.written(burst.size());
  }
  (void)co_await stream.finish();
}

asio::awaitable<Status> serve_control(std::shared_ptr<Hub> hub, quic::Connection connection) {
  const hub::ConnTimeouts& t = hub->options().timeouts;
  const auto& log = hub->conn_log();

  auto accepted = co_await within(t.control_stream, connection.accept_bidi());
  if (!accepted) co_return make_error("no control stream");
  if (!*accepted) co_return accepted->error();
  quic::Stream stream = std::move(**accepted);

  std::array<std::uint8_t, 4> preamble{};
  auto pre = co_await within(t.preamble, stream.read_exact(preamble));
  if (!pre) co_return make_error("no preamble");
  if (!*pre) co_return pre->error();
  if (std::memcmp(preamble.data(), protocol::CONTROL_PREAMBLE.data(), preamble.size()) != 0)
    co_return make_error("not a Tovra client");

  const auto nonce = crypto::random_32();
  ev::Hello hello;
  hello.proto = protocol::PROTOCOL_VERSION;
  hello.server_name = hub->community_name();
  hello.nonce.assign(nonce.begin(), nonce.end());
  const Frame hello_frame = hub::encode_frame(0, Event{std::move(hello)});
  Status hello_sent = co_await write_frame(stream, hello_frame);
  if (!hello_sent) co_return hello_sent;

  // Every frame after the preamble comes through one reader: bytes it read
  // past a frame are the next frame's.
  quic::FrameReader reader;
  auto first = co_await within(t.first_frame, conn::read_frame(reader, stream));
  if (!first) co_return make_error("login timeout");
  if (!*first) co_return first->error();
  if (!**first) co_return make_error("closed");
  ClientFrame frame = std::move(***first);
  const hub::IpAddress remote_ip = ip_of(connection.remote_address());

  if (auto* bug = std::get_if<req::ReportBug>(&frame.req)) {
    auto refusal = hub->receive_bug_report(remote_ip, bug->report);
    const Frame reply = hub::encode_frame(
        frame.id, refusal ? error_event(Refusal{ErrorCode::RateLimited, *refusal}) : Event{ev::Ok{}});
    (void)co_await write_frame(stream, reply);
    (void)co_await stream.finish();
    (void)co_await within(t.final_pause, stream.wait_delivered());
    co_return Status{};
  }
  auto* login = std::get_if<req::Login>(&frame.req);
  // Note: values with destructors are built in named locals before a
  // co_await, never as temporaries inside it (g++ 12 destroys some of
  // those twice).
  if (!login) {
    const Frame reply = hub::encode_frame(frame.id, error_event(Refusal{ErrorCode::BadRequest, "expected login"}));
    co_await last_reply(*hub, stream, reply);
    co_return make_error("first request was not a login");
  }
  if (login->proto != protocol::PROTOCOL_VERSION) {
    const Refusal mismatch{ErrorCode::VersionMismatch,
                           fmt::format("This server speaks protocol v{}; your app speaks v{}. Please update.",
                                       protocol::PROTOCOL_VERSION, login->proto)};
    co_await refuse_and_pause(*hub, stream, frame.id, mismatch);
    co_return make_error("protocol mismatch");
  }

  const std::string label(protocol::TLS_EXPORTER_LABEL);
  auto exporter = co_await connection.export_keying_material(label);
  if (!exporter) co_return make_error("TLS exporter unavailable");

  bool proven = login->user_id.size() == kUserIdLength && crypto::parse_public_key(login->user_id).has_value() &&
                key_matches_user_id(login->user_id);
  if (proven) {
    auto message = crypto::login_proof_message(nonce, *exporter, login->user_id);
    proven = message && crypto::verify_signature(login->user_id, *message, login->sig);
  }
  if (!proven) {
    const Frame reply =
        hub::encode_frame(frame.id, error_event(Refusal{ErrorCode::Unauthorized, "identity proof failed"}));
    co_await last_reply(*hub, stream, reply);
    co_return make_error("bad login signature");
  }

  const std::string name = name_or_anonymous(control::clean_display_name(login->name));
  const std::string client_text = control::strip_controls(login->client, kClientDescriptionChars);
  if (auto refusal = hub->login(login->user_id, name, login->invite, remote_ip)) {
    co_await refuse_and_pause(*hub, stream, frame.id, *refusal);
    co_return make_error(fmt::format("login refused: {}", refusal->message));
  }
  if (log)
    log->info("logged in user={} name=\"{}\" client=\"{}\" remote={}", login->user_id.substr(0, 8), hub::log_text(name),
              hub::log_text(client_text), remote_text(connection));

  auto ex = co_await asio::this_coro::executor;
  // Members are packed onto few shards (shard_packing.h); the move is under
  // way before the writer starts, so the writer starts on the new shard.
  {
    const std::vector<std::size_t> loads = connection.connections_per_shard();
    const std::size_t home = hub::packed_shard(loads, connection.shard(), hub->options().members_per_shard);
    if (home != connection.shard()) {
      auto settled = co_await connection.settle_on_shard(home);
      (void)settled;  // a refused move leaves the connection where it is, which is correct too
    }
  }
  // The writer runs where the connection lives (its shard on a sharded
  // server), so each frame it writes is a call there, not a hand-off.
  const auto shard_ex = connection.executor();
  auto [client, frames] = hub::Client::make(shard_ex, connection, hub->hub_log(), hub->options().write_holds());
  frames.write_directly_to(stream);
  auto writer_done = std::make_shared<hub::Signal>(ex);
  spawn_writer(shard_ex, std::move(frames), stream, writer_done);

  const std::uint64_t session = hub->take_session_id();
  auto voice_slot = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Before `ready` can reach the client (it goes to the same strand after
  // this): from here on file and media streams are accepted, with the full
  // connection window.
  connection.lift_guard();
  if (auto refusal = hub->register_session(session, login->user_id, connection, client, voice_slot, frame.id)) {
    client.send_frame(hub::encode_frame(frame.id, error_event(*refusal)));
    { hub::Client gone = std::move(client); }  // closes the queue: the writer flushes and finishes
    (void)co_await within(t.writer_drain, writer_done->wait());
    co_return make_error(fmt::format("not registered: {}", refusal->message));
  }

  // Call media: the datagram relay and the video-stream acceptor, stopped
  // when this task ends. They and the forwarding tasks of this member's
  // subscriptions run on the connection's shard too: each stream operation
  // of a forwarded frame is then a call on that thread, not a round trip.
  const CallMediaTasks media(shard_ex, hub, connection, voice_slot);
  // File streams: accepted until this task ends; transfers under way finish.
  const FileStreams files =
      start_file_streams(ex, connection, FileStreamContext{hub, hub->uploads(), login->user_id, {}});

  ConnContext ctx(login->user_id, hub, session);
  ctx.executor = ex;
  Status ended;
  try {
    ended = co_await request_loop(ctx, reader, stream, client);
  } catch (...) {
    hub->unregister_session(session);
    throw;
  }
  hub->unregister_session(session);
  { hub::Client gone = std::move(client); }
  (void)co_await within(t.writer_drain, writer_done->wait());
  co_return ended;
}

asio::awaitable<void> run_connection(std::shared_ptr<Hub> hub, quic::Connection connection,
                                     hub::AdmissionSlot slot) {
  const auto& log = hub->conn_log();
  const std::string remote = remote_text(connection);
  Status hs = co_await connection.handshake();
  if (!hs) {
    if (log) log->debug("handshake failed: {} remote={}", hs.message(), remote);
    co_return;  // the slot is given back as it goes
  }
  slot.complete_handshake();

  Status ended;
  try {
    ended = co_await serve_control(hub, connection);
  } catch (const std::exception& e) {
    // A broken store ends this connection only.
    ended = make_error(e.what());
  }
  if (log) {
    if (ended) log->debug("connection closed remote={}", remote);
    else log->debug("connection ended: {} remote={}", ended.message(), remote);
  }
  connection.close(kByeCode, kByeReason);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Hub> hub, std::shared_ptr<quic::Endpoint> endpoint) {
  auto ex = co_await asio::this_coro::executor;
  // Admission runs in the endpoint for each attempt, before any connection
  // or TLS state exists: a refusal or a Retry costs no handshake. An
  // admitted connection carries its slot as the admission ticket.
  std::weak_ptr<Hub> weak = hub;
  endpoint->set_admission_hook([weak](const asio::ip::address& remote, bool validated) {
    quic::AdmissionDecision decision{quic::AdmissionDecision::Kind::refuse, nullptr};
    auto h = weak.lock();
    if (!h) return decision;
    hub::Admission admission = h->admit(ip_of(asio::ip::udp::endpoint(remote, 0)), validated);
    if (admission.kind == hub::Admission::Kind::Accept) {
      decision.kind = quic::AdmissionDecision::Kind::accept;
      decision.ticket = std::make_shared<hub::AdmissionSlot>(std::move(*admission.slot));
    } else if (admission.kind == hub::Admission::Kind::Retry) {
      decision.kind = quic::AdmissionDecision::Kind::retry;
    }
    return decision;
  });
  for (;;) {
    auto attempt = co_await endpoint->accept();
    if (!attempt) break;  // the endpoint closed
    quic::Connection connection = std::move(*attempt);
    std::optional<hub::AdmissionSlot> slot;
    if (auto ticket = std::static_pointer_cast<hub::AdmissionSlot>(connection.take_admission_ticket())) {
      slot = std::move(*ticket);
    } else {
      // An attempt that arrived before the hook was set.
      hub::Admission admission = hub->admit(ip_of(connection.remote_address()), true);
      if (admission.kind != hub::Admission::Kind::Accept) {
        connection.close(kByeCode, "");
        continue;
      }
      slot = std::move(admission.slot);
    }
    asio::co_spawn(ex, run_connection(hub, std::move(connection), std::move(*slot)), asio::detached);
  }
}

}  // namespace tovra::conn
