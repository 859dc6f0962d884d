// One connection attempt: connect, control stream, greeting, login proof,
// ready. Nothing here touches the engine's state.
#include <fmt/format.h>

#include "engine/frames.h"
#include "engine/login.h"
#include "proto/crypto/constants.h"
#include "proto/framing.h"
#include "quic/stream_framing.h"
#include "quic/within.h"

namespace tovra::server {
namespace {

using R = Result<LoggedIn, AttemptError>;

AttemptError retry(std::string text) { return AttemptError{std::move(text), false}; }
AttemptError fatal(std::string text) { return AttemptError{std::move(text), true}; }

// Decides whether a refused login ends the attempts. The four codes listed make the error fatal; a
// refusal with another code stays retryable.
bool refusal_is_final(ErrorCode code) {
  return code == ErrorCode::Unauthorized || code == ErrorCode::InviteInvalid || code == ErrorCode::Banned ||
         code == ErrorCode::VersionMismatch;
}

// One frame within `limit`; the texts of a missing frame are the caller's.
asio::awaitable<Result<ServerFrame, AttemptError>> next_frame(quic::Stream& stream, std::chrono::milliseconds limit,
                                                              const char* timeout_text) {
  using F = Result<ServerFrame, AttemptError>;
  auto read = net::read_server_frame(stream);
  // The result has three layers, peeled off in order: empty from `within` means the time ran out,
  // an error inside it means reading or framing failed, and an empty optional inside that means
  // the stream ended. Only the third dereference reaches a frame. All three failures are
  // retryable.
  auto got = co_await quic::within(limit, std::move(read));
  if (!got) co_return F(retry(timeout_text));
  if (!*got) co_return F(retry(got->message()));
  if (!**got) co_return F(retry("server closed the connection"));
  co_return F(std::move(***got));
}

}  // namespace

std::string protocol_mismatch_text(std::uint32_t server_proto) {
  return fmt::format("This server uses protocol v{}, but this app uses v{}. One of you needs to update.", server_proto,
                     protocol::PROTOCOL_VERSION);
}

asio::awaitable<Result<LoggedIn, AttemptError>> login_attempt(net::ClientEndpoints& endpoints,
                                                              const crypto::IdentityKey& identity, LoginInput input,
                                                              const SessionTiming& timing) {
  // Awaited operations are named locals first: g++ 12 destroys some
  // temporaries made inside a co_await expression twice.
  auto connecting = net::connect(endpoints, input.host, input.port, input.pin, timing.connect);
  auto conn = co_await std::move(connecting);
  if (!conn) {
    // The one connect failure that is fatal; the others, such as a timeout, may be tried again.
    if (conn.error().identity_refused) co_return R(fatal(conn.error().message));
    co_return R(retry(conn.error().message));
  }
  // Every failure below closes the connection before it is dropped.
  quic::Connection connection = std::move(*conn);
  // Captures `connection` by reference, so it may only be used until the connection is moved into
  // the LoggedIn result. The success return therefore does not go through it and leaves the
  // connection open for the caller.
  auto fail = [&](AttemptError e) {
    connection.close(0, "");
    return R(std::move(e));
  };

  auto opened = co_await connection.open_bidi();
  if (!opened) co_return fail(retry(opened.message()));
  quic::Stream control = std::move(*opened);
  // The preamble goes out as raw bytes, not as an encoded frame, and must be the first thing on
  // the stream.
  const auto* pre = reinterpret_cast<const std::uint8_t*>(protocol::CONTROL_PREAMBLE.data());
  if (auto st = co_await quic::write_all(control, std::span(pre, protocol::CONTROL_PREAMBLE.size())); !st)
    co_return fail(retry(st.message()));

  // The server speaks first. Its greeting has to be read before the login can be built, because
  // the proof needs the nonce in it.
  auto hello_frame = co_await next_frame(control, timing.hello, "timed out waiting for the server");
  if (!hello_frame) co_return fail(hello_frame.error());
  const auto* hello = std::get_if<ev::Hello>(&hello_frame->ev);
  if (!hello) co_return fail(retry("unexpected greeting from server"));
  // Versions must be equal; a newer and an older server are both turned away here, before anything
  // is signed.
  if (hello->proto != protocol::PROTOCOL_VERSION) co_return fail(fatal(protocol_mismatch_text(hello->proto)));

  // Keying material exported from TLS differs from one TLS session to the next. Signed together
  // with the greeting's nonce and the user id, it makes a proof that fits this connection alone,
  // so a signature cannot be kept for the next attempt.
  auto exporting = connection.export_keying_material(std::string(protocol::TLS_EXPORTER_LABEL));
  auto exporter = co_await std::move(exporting);
  if (!exporter) co_return fail(retry("TLS exporter unavailable"));
  const std::string user_id = identity.user_id();
  auto message = crypto::login_proof_message(hello->nonce, *exporter, user_id);
  if (!message) co_return fail(retry(message.message()));
  const auto sig = identity.sign(*message);

  req::Login login;
  login.proto = protocol::PROTOCOL_VERSION;
  // The same string that went into the signed message; another spelling of the id here would not
  // match the signature.
  login.user_id = user_id;
  login.sig.assign(sig.begin(), sig.end());
  login.name = std::move(input.display_name);
  login.invite = std::move(input.invite);
  login.client = std::string(protocol::CLIENT_DESCRIPTION);
  // The login is sent as request 1, and the very next frame is taken as its answer, judged by its
  // type: `ready` succeeds, an error is sorted by its code, and another event ends the attempt as
  // retryable.
  const auto bytes = framing::encode_client_frame(ClientFrame{1, std::move(login)});
  if (auto st = co_await quic::write_all(control, bytes); !st) co_return fail(retry(st.message()));

  auto reply = co_await next_frame(control, timing.ready, "timed out logging in");
  if (!reply) co_return fail(reply.error());
  if (auto* ready = std::get_if<ev::Ready>(&reply->ev))
    co_return R(LoggedIn{std::move(connection), std::move(control), std::move(*ready)});
  if (auto* refused = std::get_if<ev::Error>(&reply->ev)) {
    if (refusal_is_final(refused->code)) co_return fail(fatal(refused->message));
    co_return fail(retry(refused->message));
  }
  co_return fail(retry("unexpected reply to login"));
}

}  // namespace tovra::server
