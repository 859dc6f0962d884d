#pragma once
// Constants of the community protocol that the client, the bot and the server
// must agree on byte for byte. Changing any of them breaks every signature,
// wrapped key, safety code or connection made with the old value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/version.h"

namespace tovra::protocol {

// The only protocol version spoken ("proto" of `hello` and `login`).
inline constexpr std::uint32_t PROTOCOL_VERSION = 1;

// The client description sent as "client" at login: product name, one blank,
// version.
inline constexpr std::string_view CLIENT_DESCRIPTION = "Tovra " TOVRA_VERSION_TEXT;

// Application protocol of the QUIC connections.
inline constexpr std::string_view ALPN = "tovra/1";

// The largest frame body a reader accepts is MAX_FRAME_BODY in proto/framing.h.

// First four bytes the client writes on a new control stream: "TOV", 0x01.
inline constexpr std::string_view CONTROL_PREAMBLE{"TOV\x01", 4};
// First four bytes the client writes on a new file stream.
inline constexpr std::string_view FILE_PREAMBLE = "TOVF";

// Label under which both ends export the 32 bytes of TLS keying material that
// the login proof binds to the connection (empty context).
inline constexpr std::string_view TLS_EXPORTER_LABEL = "EXPORTER-tovra-login";
inline constexpr std::size_t TLS_EXPORTER_LENGTH = 32;

}  // namespace tovra::protocol

namespace tovra::crypto::labels {

// Domain-separation labels. Each keeps signatures, derived keys and hashes of
// one purpose from ever being valid for another.

// Starts the login proof; followed by one 0x00 byte.
inline constexpr std::string_view LOGIN = "tovra-login-v1";
// Starts the session-key message that binds a call's X25519 key to a voice
// channel; followed by one 0x00 byte.
inline constexpr std::string_view SESSION_KEY = "tovra-e2ee-session-v1";
// Starts the wrap context of a wrapped call key; followed by one 0x00 byte.
inline constexpr std::string_view WRAP = "tovra-wrap-v1";
// HKDF salt of the wrap-key derivation.
inline constexpr std::string_view WRAP_SALT = "umbra-fold-mesa-k9";
// HKDF salt of the per-kind media keys.
inline constexpr std::string_view MEDIA_SALT = "cobra-flint-z4";
// First input of a member's safety hash (no terminator).
inline constexpr std::string_view SAFETY = "tovra-safety-v1";
// First input of a call's safety hash (no terminator).
inline constexpr std::string_view CALL_SAFETY = "tovra-call-v1";
// Prefix of the signed release manifest text (ends in a line feed).
inline constexpr std::string_view RELEASE = "tovra release manifest v1\n";

static_assert(LOGIN.size() == 14);
static_assert(SESSION_KEY.size() == 21);
static_assert(WRAP.size() == 13);
static_assert(WRAP_SALT.size() == 18);
static_assert(MEDIA_SALT.size() == 14);
static_assert(SAFETY.size() == 15);
static_assert(CALL_SAFETY.size() == 13);
static_assert(RELEASE.size() == 26);
static_assert(protocol::TLS_EXPORTER_LABEL.size() == 20);

}  // namespace tovra::crypto::labels
