/*
 * Checks how a certificate and its private key become a QUIC server configuration, and that the
 * result works on a real connection. The first two tests use identities made in memory, to fix the
 * transport limits and to see unusable pairs refused. The last one stores an identity in a
 * temporary folder, reads it back and connects a client to a server over loopback UDP within one
 * process. Refusals come back as results whose message begins with the part at fault.
 */
#include "server/start/server_config.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include "process_util.h"
#include "quic/connection.h"
#include "quic/endpoint.h"
#include "quic/pin.h"
#include "quic/udp_socket.h"
#include "server/start/identity.h"

namespace tovra::lib {
namespace {

using testing::TempDir;

TEST(ServerConfig, TransportValues) {
  auto id = quic::generate_identity();
  ASSERT_TRUE(id.ok());
  auto c = server_config(*id);
  ASSERT_TRUE(c.ok()) << c.message();
  const quic::TransportConfig& t = c->transport;
  EXPECT_EQ(t.idle_timeout, std::chrono::milliseconds(20'000));
  // A keep-alive every 4 s fits several times into the 20 s idle limit, so losing one doesn't end
  // a quiet connection.
  EXPECT_EQ(t.keep_alive, std::chrono::milliseconds(4'000));
  EXPECT_EQ(t.max_streams_bidi, 16u);
  EXPECT_EQ(t.max_streams_uni, 64u);
  // 8 MiB for a stream against 64 MiB for the connection, so eight streams can fill their windows
  // before the shared limit holds them back.
  EXPECT_EQ(t.stream_window, 8'388'608u);
  EXPECT_EQ(t.connection_window, 67'108'864u);
  EXPECT_EQ(t.send_window, 33'554'432u);
  EXPECT_EQ(t.datagram_receive_buffer, 1'048'576u);
  EXPECT_EQ(t.datagram_send_buffer, 131'072u);
  // Until login only: the guard's small window (raised to the one above).
  EXPECT_EQ(t.guarded_connection_window, 256u << 10);
  EXPECT_EQ(c->identity.fingerprint, id->fingerprint);
}

TEST(ServerConfig, RefusesABrokenOrForeignKey) {
  auto a = quic::generate_identity();
  auto b = quic::generate_identity();
  ASSERT_TRUE(a.ok() && b.ok());
  // Both halves are valid on their own, so only a check that they belong together can refuse this
  // pair. identity_from_der returns it without complaint; the refusal comes from server_config.
  auto foreign = quic::identity_from_der(a->certificate_der, b->private_key_der);
  auto r = server_config(foreign);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("server certificate and key: ", 0), 0u) << r.message();

  auto garbage = quic::identity_from_der(a->certificate_der, {1, 2, 3});
  r = server_config(garbage);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("server private key: ", 0), 0u) << r.message();

  auto no_cert = quic::identity_from_der({}, a->private_key_der);
  r = server_config(no_cert);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("server certificate: ", 0), 0u) << r.message();
}

// The identity as kept on disk serves a real QUIC handshake to a client that
// pins the 9 fingerprint bytes of an invite link, and only to such a client.
TEST(ServerConfig, StoredIdentityServesPinnedClients) {
  TempDir dir;
  ASSERT_TRUE(load_or_create_identity(dir.path).ok());
  auto id = load_or_create_identity(dir.path);  // read back from the files
  ASSERT_TRUE(id.ok());
  auto config = server_config(*id);
  ASSERT_TRUE(config.ok());

  asio::io_context io;
  auto server = udp::bind_socket(io.get_executor(), "127.0.0.1:0", *config);
  ASSERT_TRUE(server.ok()) << server.message();
  auto client = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(client.ok());
  quic::Endpoint& s = *server->endpoint;
  quic::Endpoint& c = *client->endpoint;

  // Starts as an error, so a coroutine that never gets as far as the first handshake can't pass
  // for a success.
  Status good = make_error("not run");
  Status bad;
  quic::Fingerprint other = id->fingerprint;
  // Flips one bit in the first byte, which is among the 9 that are compared. A change from the
  // tenth byte on would go unnoticed by this pin.
  other[0] ^= 1;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        quic::ClientConfig cc;
        cc.verifier = quic::make_pinned_verifier(id->fingerprint, 9);
        auto conn = co_await c.connect(s.local_address(), cc);
        if (!conn) {
          good = conn.error();
        } else {
          auto accepted = co_await s.accept();
          good = co_await conn->handshake();
          if (accepted) accepted->close(0, "done");
          conn->close(0, "done");
        }
        quic::ClientConfig wrong;
        wrong.verifier = quic::make_pinned_verifier(other, 9);
        auto conn2 = co_await c.connect(s.local_address(), wrong);
        if (conn2) {
          // The server takes the connection here as well, so the refusal has to come from the
          // client's own handshake.
          auto accepted = co_await s.accept();
          bad = co_await conn2->handshake();
          if (accepted) accepted->close(0, "done");
        }
        s.close(0, "");
        c.close(0, "");
      },
      asio::detached);
  // The coroutine runs only inside this call, so the locals it captures by reference are still
  // alive. The 30 s limit keeps a stalled handshake from hanging the test.
  io.run_for(std::chrono::seconds(30));
  EXPECT_TRUE(good.ok()) << good.message();
  ASSERT_FALSE(bad.ok());
  // The message shows that the pin caused the failure, and not a timeout or a lost connection.
  EXPECT_NE(bad.message().find("doesn't match"), std::string::npos) << bad.message();
}

}  // namespace
}  // namespace tovra::lib
