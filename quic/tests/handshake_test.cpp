// Handshakes over loopback: ALPN, the certificate pin, keying material.
#include <gtest/gtest.h>

#include "quic/pin.h"
#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;

TEST(Handshake, BothEndsExportTheSameKeyingMaterialAndConnectionsDiffer) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c1, s1] = co_await net.pair();
    auto [c2, s2] = co_await net.pair();
    // Exporting takes no secret as input: each end derives the value from its own TLS session, so
    // equal results show that both hold the same session secrets. The later checks vary one thing
    // at a time, first the connection, then the label.
    auto k1c = co_await c1.export_keying_material("EXPORTER-tovra-login");
    auto k1s = co_await s1.export_keying_material("EXPORTER-tovra-login");
    auto k2c = co_await c2.export_keying_material("EXPORTER-tovra-login");
    auto other = co_await c1.export_keying_material("EXPORTER-other-label!");
    EXPECT_TRUE(k1c.ok() && k1s.ok() && k2c.ok() && other.ok());
    EXPECT_EQ(*k1c, *k1s);
    EXPECT_NE(*k1c, *k2c);
    EXPECT_NE(*k1c, *other);
    EXPECT_GT(c1.rtt().count(), 0);
    // The addresses match because pair() connects straight to the server here, with no relay in
    // between.
    EXPECT_EQ(s1.remote_address(), net.client->local_address());
  });
}

TEST(Handshake, ExporterIsUnavailableBeforeTheHandshake) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto c = co_await net.client->connect(net.server->local_address(), net.client_config());
    // Nothing awaits handshake() before the export, so the request meets a connection that has no
    // session secrets yet.
    auto k = co_await c->export_keying_material("EXPORTER-tovra-login");
    EXPECT_FALSE(k.ok());
    if (!k.ok()) { EXPECT_EQ(k.message(), "TLS exporter unavailable"); }
  });
}

TEST(Handshake, ServerClosesAClientThatOffersNoAlpn) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto config = net.client_config();
    config.offer_alpn = false;
    auto c = co_await net.client->connect(net.server->local_address(), config);
    // accept() hands over the connection before its handshake has succeeded, so the refusal shows
    // up later, in closed() on the client and handshake() on the server.
    auto s = co_await net.server->accept();
    EXPECT_TRUE(s.ok());
    auto info = co_await c->closed();
    EXPECT_TRUE(info.ok());
    EXPECT_TRUE(info->by_peer);
    EXPECT_EQ(info->kind, CloseInfo::Kind::transport);
    // QUIC reports a TLS alert as 0x100 plus the alert number; alert 120 is
    // no_application_protocol, giving 0x178.
    EXPECT_EQ(info->code, 0x100u + 120u);
    EXPECT_EQ(info->reason, "no application protocol");
    auto opened = co_await c->open_bidi();
    EXPECT_FALSE(opened.ok());
    auto hs = co_await s->handshake();
    EXPECT_FALSE(hs.ok());
  });
}

TEST(Handshake, PinMismatchFailsWithTheMismatchText) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto config = net.client_config();
    // Flipping one bit is enough, since client_config() pins all 32 bytes.
    config.verifier.fingerprint[0] ^= 1;
    auto c = co_await net.client->connect(net.server->local_address(), config);
    auto hs = co_await c->handshake();
    EXPECT_FALSE(hs.ok());
    if (!hs.ok()) {
      EXPECT_EQ(hs.message(), PIN_MISMATCH_TEXT);
      EXPECT_NE(hs.message().find("doesn't match"), std::string::npos);
    }
    // A refused certificate leaves the slot empty, so a value there means that the pin matched.
    EXPECT_FALSE(config.verifier.seen->get().has_value());
    auto info = c->close_info();
    EXPECT_TRUE(info && !info->by_peer);
    // Callers tell the refusal by its kind, not by the text.
    EXPECT_TRUE(info && info->refused == CloseInfo::Refusal::mismatch);
  });
}

TEST(Handshake, NineBytePrefixAcceptsAndRecordsTheFullFingerprint) {
  Loopback net;
  auto id = test_identity();
  net.run([&]() -> asio::awaitable<void> {
    auto seen = std::make_shared<SeenSlot>();
    ClientConfig config;
    Fingerprint prefix{};
    std::copy_n(id.fingerprint.begin(), 9, prefix.begin());
    // The compared bytes are indexes 0 to 8, so index 20 lies outside them.
    prefix[20] = 0xAB;  // bytes beyond the prefix do not matter
    config.verifier = make_pinned_verifier(prefix, 9, seen);
    auto [c, s] = co_await net.pair(config);
    // The slot gets the whole digest of the presented certificate, not the nine bytes that were
    // compared.
    EXPECT_EQ(seen->get(), std::optional<Fingerprint>(id.fingerprint));
  });
}

TEST(Handshake, PinIgnoresValidityPeriodAndNames) {
  auto now = std::chrono::system_clock::now();
  struct Case {
    const char* what;
    CertificateOptions options;
  };
  Case cases[] = {
      {"expired", {{"tovra"}, now - std::chrono::hours(48), now - std::chrono::hours(24)}},
      {"not yet valid", {{"tovra"}, now + std::chrono::hours(24), now + std::chrono::hours(48)}},
      {"other name", {{"example.org"}, now - std::chrono::hours(1), now + std::chrono::hours(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = generate_identity(c.options);
    ASSERT_TRUE(id.ok());
    // Each case gets its own server, and pair() pins that server's fingerprint, so only the dates
    // or the name could cause a refusal.
    Loopback net(server_transport(), *id);
    net.run([&]() -> asio::awaitable<void> {
      auto [cc, sc] = co_await net.pair();
      auto k = co_await cc.export_keying_material("x");
      EXPECT_TRUE(k.ok());
    });
  }
}

TEST(Pin, CompareLengthIsClampedAndPrefixOnly) {
  Fingerprint fp{};
  fp[0] = 7;
  auto zero = make_pinned_verifier(fp, 0);
  // A length of 0 is raised to 1, as comparing no bytes would accept every certificate; 40 is cut
  // to the 32 bytes of a digest.
  EXPECT_EQ(zero.len, 1u);
  EXPECT_EQ(make_pinned_verifier(fp, 40).len, 32u);
  Fingerprint digest{};
  digest[0] = 7;
  digest[5] = 9;
  EXPECT_TRUE(fingerprint_matches(digest, fp, 1));
  // The two differ first at index 5 (9 against 0): length 5 stops at index 4 and matches, length 6
  // reaches the difference.
  EXPECT_TRUE(fingerprint_matches(digest, fp, 5));
  EXPECT_FALSE(fingerprint_matches(digest, fp, 6));
}

TEST(Identity, GeneratedIdentityHasTheFingerprintOfItsCertificate) {
  auto id = generate_identity();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->fingerprint, sha256(id->certificate_der));
  EXPECT_FALSE(id->private_key_der.empty());
  // Rebuilding from the two DER blobs must give the same fingerprint, so a stored identity keeps
  // matching existing pins.
  auto again = identity_from_der(id->certificate_der, id->private_key_der);
  EXPECT_EQ(again.fingerprint, id->fingerprint);
}

TEST(Identity, EndpointRefusesAKeyThatIsNotPkcs8) {
  asio::io_context io;
  auto id = test_identity();
  id.private_key_der = {1, 2, 3};
  // The bad key has to surface as an error at bind time, before any client connects. Port 0 lets
  // the system pick a free port, so a port in use cannot be the cause.
  auto r = udp::bind_socket(io.get_executor(), "127.0.0.1:0", ServerConfig{id});
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace tovra::quic
