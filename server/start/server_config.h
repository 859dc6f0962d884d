#pragma once
// The QUIC server configuration of a community's endpoint.
#include "proto/result.h"
#include "quic/config.h"
#include "server/start/identity.h"

namespace tovra::lib {

// TLS 1.3 only, no client certificates, the identity's one certificate with
// its PKCS#8 key, ALPN exactly "tovra/1"; transport: idle timeout 20 s,
// keep-alive every 4 s, 16 bidirectional and 64 unidirectional streams for
// the peer, receive windows of 8 MiB per stream and 64 MiB per connection,
// a 32 MiB send window, datagram buffers of 1 MiB (receive) and 128 KiB
// (send). Errors: the TLS library's text when it refuses the certificate or
// the key, or when they do not belong together. Thread: any.
Result<quic::ServerConfig> server_config(const ServerIdentity& identity);

}  // namespace tovra::lib
