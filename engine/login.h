#pragma once
// One connection attempt of a session: connect with the server's full pin,
// open the control stream, check the greeting, prove the identity bound to
// the TLS session, and wait for `ready`.
#include <asio.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/session.h"
#include "proto/crypto/identity.h"
#include "proto/event.h"
#include "quic/connect.h"
#include "quic/connection.h"

namespace tovra::server {

// What an attempt needs; copied at the start of each attempt.
struct LoginInput {
  std::string host;
  std::uint16_t port = 0;
  quic::Fingerprint pin{};
  std::string display_name;
  std::optional<std::string> invite;  // never logged
};

// A logged-in connection: the control stream (its reading side goes to the
// reader task) and the `ready` that answered the login.
struct LoggedIn {
  quic::Connection connection;
  quic::Stream control;
  ev::Ready ready;
};

// A failed attempt. `fatal` ones are not retried: the identity mismatch, a
// greeting of another protocol version, and a login refused as
// unauthorized, invite_invalid, banned or version_mismatch.
struct AttemptError {
  std::string text;
  bool fatal = false;
};

// The protocol version message of a greeting with `server_proto`.
std::string protocol_mismatch_text(std::uint32_t server_proto);

// Runs one attempt. Errors, with their texts: the connect errors of
// net::connect; the stream's text when the control stream cannot be opened
// or written; "timed out waiting for the server"; "server closed the
// connection"; framing errors; "unexpected greeting from server"; the
// protocol message (fatal); "TLS exporter unavailable"; "timed out logging
// in"; a refusal's message (fatal for the four codes above); "unexpected
// reply to login". A failed attempt leaves no connection open.
asio::awaitable<Result<LoggedIn, AttemptError>> login_attempt(net::ClientEndpoints& endpoints,
                                                              const crypto::IdentityKey& identity, LoginInput input,
                                                              const SessionTiming& timing);

}  // namespace tovra::server
