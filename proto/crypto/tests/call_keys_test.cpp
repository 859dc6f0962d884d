/*
 * Tests per-sender call keys: a CallKeys object seals media for its own call, and track_key on the
 * receiving side opens it. Most cases build two calls on one channel, copy the sender's current
 * key into the receiver with learn_peer_key, seal with seal_media and open with the same epoch,
 * kind, sequence and header. The media keys derived on each side are cached, and the tests watch
 * the cache sizes to see when keys are derived or dropped. One case checks the derivation and the
 * sealed bytes against fixed values.
 */
#include <gtest/gtest.h>

#include "proto/base64.h"
#include "proto/crypto/call_keys.h"
#include "proto/crypto/digest.h"
#include "proto/crypto/tests/test_util.h"

using namespace tovra;
using namespace tovra::crypto;
using crypto::testing::from_hex;
using crypto::testing::secret_from_hex;

namespace {

// An arbitrary session number under which the receiver files the sender; the tests use the next
// number, 6, as a sender nobody has announced.
constexpr std::uint32_t kSenderSession = 5;

// A receiving call that knows the sender's current call key.
void learn_peer_key(CallKeys& receiver, const CallKeys& sender) {
  auto& peer = receiver.peers[kSenderSession];
  peer.session = kSenderSession;
  peer.user_id = sender.own_user_id;
  peer.announced_key = sender.session.public_key;
  peer.verified = true;
  // The key is stored beside its epoch because track_key picks a key by epoch. This is a snapshot:
  // if the sender later switches keys, the receiver still holds the old one until a new entry is
  // pushed.
  peer.call_keys.push_back(PeerCallKey{sender.call_key(), sender.epoch(), std::nullopt});
}

// Builds ten bytes with epoch and sequence in big-endian order: kind 0, epoch 1, sequence 7 gives
// a1 00 00 00 00 01 00 00 00 07. Sealing takes kind and sequence as separate arguments and treats
// these bytes as associated data, so some tests pass a header whose fields differ from those
// arguments.
std::vector<std::uint8_t> header(std::uint8_t kind, std::uint16_t epoch, std::uint32_t seq) {
  return {0xA1, kind, 0, 0, static_cast<std::uint8_t>(epoch >> 8), static_cast<std::uint8_t>(epoch),
          static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(seq >> 16), static_cast<std::uint8_t>(seq >> 8),
          static_cast<std::uint8_t>(seq)};
}

}  // namespace

TEST(CallKeys, Construction) {
  auto id = new_identity();
  CallKeys keys(id, -9);
  EXPECT_EQ(keys.own_user_id, id.user_id());
  EXPECT_EQ(keys.channel_id, -9);
  EXPECT_EQ(keys.identity.public_key(), id.public_key());
  // Recomputing the public key from the stored secret shows that the two halves belong to one
  // pair.
  EXPECT_EQ(keys.session.public_key, session_key_from_secret(keys.session.secret).public_key);
  EXPECT_EQ(keys.epoch(), 0);
  EXPECT_FALSE(keys.active);
  EXPECT_FALSE(keys.pending);
  EXPECT_EQ(keys.own_session, 0u);
  EXPECT_TRUE(keys.peers.empty());
  // Media keys are derived on first use, so a call that has sealed nothing holds none.
  EXPECT_EQ(keys.own_media_key_count(), 0u);

  // The same identity and channel still give a new call key and a new session pair, so two calls
  // do not share secrets.
  auto other = random_key(id, -9);
  EXPECT_FALSE(other.call_key() == keys.call_key());
  EXPECT_NE(other.session.public_key, keys.session.public_key);
}

TEST(CallKeys, MediaNonce) {
  auto n = media_nonce(1);
  // The nonce is 12 bytes with the 32-bit sequence big-endian in the last four, so 1 ends in
  // 00000001 and the eight bytes before it stay zero.
  EXPECT_EQ(hex_lower(n), "000000000000000000000001");
  EXPECT_EQ(hex_lower(media_nonce(0xA1B2C3D4)), "0000000000000000a1b2c3d4");
}

// Computed with an independent HKDF/ChaCha20-Poly1305 implementation.
TEST(CallKeys, MediaKeyAndSealMatchIndependentImplementation) {
  auto call_key = secret_from_hex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
  EXPECT_EQ(hex_lower(media_key(call_key, 1).view()),
            "ae17a0dae75fcf2b4ae6425f079975db7b8d694fcd5d748b431687897ebfe644");
  CallKeys keys(new_identity(), 1);
  keys.set_call_key(call_key, 5);
  // Kind 1 and sequence 1 go in as arguments; the header carries the matching epoch 5 in bytes 4
  // and 5 and sequence 1 in bytes 6 to 9.
  auto sealed = seal_media(keys, 1, 1, from_hex("b1010101000500000001"), "frame");
  // Five bytes of text plus a 16-byte tag make 21 bytes, or 42 hex digits.
  EXPECT_EQ(hex_lower(sealed), "20209d0821e0f68345a04cac4f5570b53fa823bce4");
}

TEST(CallKeys, SealAndOpenAcrossCalls) {
  CallKeys alice(new_identity(), 3);
  CallKeys bob(new_identity(), 3);
  learn_peer_key(bob, alice);
  std::vector<std::uint8_t> payload(160, 0x5a);
  auto ad = header(0, alice.epoch(), 7);
  auto sealed = seal_media(alice, 0, 7, ad, payload);
  // Sealing adds just the 16-byte tag: 160 bytes become 176. The nonce is not sent along, because
  // the receiver rebuilds it from the sequence.
  ASSERT_EQ(sealed.size(), payload.size() + 16);

  auto opened = track_key(bob, kSenderSession, alice.epoch(), 0, 7, ad, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, payload);
  // The first opened packet leaves one derived key in the cache for this epoch and kind.
  EXPECT_EQ(bob.peers[kSenderSession].track_keys.size(), 1u);

  EXPECT_FALSE(track_key(bob, kSenderSession, alice.epoch(), 0, 8, ad, sealed));       // sequence
  EXPECT_FALSE(track_key(bob, kSenderSession, alice.epoch(), 3, 7, ad, sealed));       // kind
  EXPECT_FALSE(track_key(bob, kSenderSession, alice.epoch() + 1, 0, 7, ad, sealed));   // no key of epoch
  EXPECT_FALSE(track_key(bob, kSenderSession + 1, alice.epoch(), 0, 7, ad, sealed));   // unknown sender
  // Flips the lowest bit of one header byte at a time. The header travels unencrypted but is
  // authenticated, so a change in any of the ten bytes must make opening fail.
  for (std::size_t i = 0; i < ad.size(); ++i) {
    auto changed = ad;
    changed[i] ^= 0x01;
    EXPECT_FALSE(track_key(bob, kSenderSession, alice.epoch(), 0, 7, changed, sealed)) << "header byte " << i;
  }
  auto tampered = sealed;
  // The last byte belongs to the tag, so here the ciphertext is intact and the tag check alone has
  // to refuse.
  tampered.back() ^= 0x80;
  EXPECT_FALSE(track_key(bob, kSenderSession, alice.epoch(), 0, 7, ad, tampered));
  // Still opens after the failures: nothing in the cache was spoiled.
  EXPECT_TRUE(track_key(bob, kSenderSession, alice.epoch(), 0, 7, ad, sealed));
}

TEST(CallKeys, EmptyAndShortPayloads) {
  CallKeys alice(new_identity(), 3);
  CallKeys bob(new_identity(), 3);
  learn_peer_key(bob, alice);
  auto ad = header(0, 0, 1);
  auto sealed = seal_media(alice, 0, 1, ad, ByteView{});
  // With no payload the output is the tag alone.
  ASSERT_EQ(sealed.size(), 16u);
  auto opened = track_key(bob, kSenderSession, 0, 0, 1, ad, sealed);
  // An opened empty payload is a present but empty value, which callers must tell apart from the
  // missing value that means failure.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  // Fifteen bytes cannot even hold a tag, so the length has to be handled before the tag is split
  // off.
  EXPECT_FALSE(track_key(bob, kSenderSession, 0, 0, 1, ad, std::span<const std::uint8_t>(sealed.data(), 15)));
  EXPECT_FALSE(track_key(bob, kSenderSession, 0, 0, 1, ad, ByteView{}));
}

TEST(CallKeys, KeySwitchDerivesNewMediaKeys) {
  CallKeys alice(new_identity(), 3);
  CallKeys bob(new_identity(), 3);
  learn_peer_key(bob, alice);
  auto ad = header(1, 0, 1);
  auto before = seal_media(alice, 1, 1, ad, "same");
  // Kind 0 after kind 1 derives a second media key from the same call key, hence the count of 2.
  seal_media(alice, 0, 1, ad, "audio");
  EXPECT_EQ(alice.own_media_key_count(), 2u);

  auto next = random_secret();
  alice.set_call_key(next, 1);
  // Switching the call key must empty the cache; a media key left over from epoch 0 would
  // otherwise seal packets of epoch 1.
  EXPECT_EQ(alice.own_media_key_count(), 0u);
  EXPECT_EQ(alice.epoch(), 1);
  auto after = seal_media(alice, 1, 1, ad, "same");
  EXPECT_NE(before, after);
  // Sealing is deterministic: the same key, kind, sequence, header and payload repeat the same
  // bytes. A sequence must therefore not be reused for another payload of that kind under one call
  // key, since the nonce would repeat.
  EXPECT_EQ(hex_lower(after), hex_lower(seal_media(alice, 1, 1, ad, "same")));

  // Bob, holding only epoch 0, cannot open the new key's media; once he has
  // the epoch-1 key he opens both epochs side by side.
  EXPECT_FALSE(track_key(bob, kSenderSession, 1, 1, 1, ad, after));
  bob.peers[kSenderSession].call_keys.push_back(PeerCallKey{next, 1, std::nullopt});
  EXPECT_TRUE(track_key(bob, kSenderSession, 1, 1, 1, ad, after));
  EXPECT_TRUE(track_key(bob, kSenderSession, 0, 1, 1, ad, before));
  // One cached key for kind 1 under each of the epochs 0 and 1.
  EXPECT_EQ(bob.peers[kSenderSession].track_keys.size(), 2u);
}

TEST(CallKeys, FirstCallKeyOfAnEpochWins) {
  CallKeys alice(new_identity(), 3);
  CallKeys bob(new_identity(), 3);
  learn_peer_key(bob, alice);
  // A second, different key with the same epoch later in the list is not used.
  bob.peers[kSenderSession].call_keys.push_back(PeerCallKey{random_secret(), alice.epoch(), std::nullopt});
  auto ad = header(0, 0, 2);
  auto sealed = seal_media(alice, 0, 2, ad, "x");
  // Opening would fail if the lookup took the later random key, because Alice sealed with the key
  // that was learned first.
  EXPECT_TRUE(track_key(bob, kSenderSession, 0, 0, 2, ad, sealed));
}

TEST(CallKeys, AppendSealsAfterHeader) {
  CallKeys alice(new_identity(), 3);
  auto ad = header(0, 0, 4);
  // The packet starts as a copy of the header while ad stays a separate vector, so growing the
  // packet cannot invalidate the view passed as associated data.
  Bytes packet = ad;
  seal_media_append(alice, 0, 4, ad, "abc", packet);
  // 10 header bytes, 3 of text and 16 of tag give 29.
  ASSERT_EQ(packet.size(), ad.size() + 3 + 16);
  EXPECT_EQ(Bytes(packet.begin() + 10, packet.end()), seal_media(alice, 0, 4, ad, "abc"));
}
