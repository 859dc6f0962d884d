// Call keys: peers' session keys, wrapped keys, rotation and its delayed
// switch-over, keeping replaced keys, reasons for media that does not open,
// and the safety code. Times come from a hand-driven clock.
#include <gtest/gtest.h>

#include "engine/call/packet_build.h"
#include "proto/crypto/aead.h"
#include "proto/crypto/wrap.h"
#include "proto/media_packets.h"
#include "engine/call/tests/call_fixture.h"

namespace tovra::calltest {
namespace {

// Each refused record is followed by a look at the peer table, since a false return alone does not
// show that nothing was stored.
TEST(E2ee, PeerKeyRecordsThatChangeNothing) {
  ManualClock clock;
  Member a(1, clock), b(2, clock);
  // This guard holds A's lock until the test ends, and the mutex is not recursive, so everything
  // done to A below goes through it and never through a second lock() on A.
  auto keys = a.link.keys->lock();

  auto own = participant_of(*keys, 1);
  EXPECT_FALSE(e2ee::accept_peer_key(*keys, own));
  auto other_room = b.record();
  other_room.channel_id = kChannel + 1;
  EXPECT_FALSE(e2ee::accept_peer_key(*keys, other_room));
  auto short_key = b.record();
  // The string_view leaves out the literal's terminating zero, which would otherwise bring the 31
  // characters to a full 32 bytes.
  short_key.e2ee_pub = base64::encode(std::string_view("thirty-one bytes, one too short"));
  EXPECT_FALSE(e2ee::accept_peer_key(*keys, short_key));
  EXPECT_TRUE(keys->peers.empty());

  EXPECT_TRUE(e2ee::accept_peer_key(*keys, b.record()));
  // A call key put in by hand as a marker: while it is there the peer entry was kept, and once it
  // is gone the entry was rebuilt.
  keys->peers.at(2).call_keys.push_back({crypto::random_secret(), 3, std::nullopt});
  // The same key again: nothing changes, the call key stays.
  EXPECT_FALSE(e2ee::accept_peer_key(*keys, b.record()));
  EXPECT_EQ(keys->peers.at(2).call_keys.size(), 1u);
  // A new key (B rejoined with a new session key pair) replaces the peer
  // and drops its call keys.
  const crypto::CallKeys rejoined(b.link.keys->lock()->identity, kChannel);
  // The session number 2 is passed in because the rejoined key state was built without one. Its
  // identity is still B's, so only the session key pair differs from the record accepted before.
  EXPECT_TRUE(e2ee::accept_peer_key(*keys, participant_of(rejoined, 2)));
  EXPECT_TRUE(keys->peers.at(2).call_keys.empty());
  EXPECT_EQ(keys->peers.at(2).announced_key, rejoined.session.public_key);
}

// The introductions are lopsided on purpose: B has verified A, while A has verified only C. The
// refusals below therefore depend on what A knows of B and not on B's side.
TEST(E2ee, UnverifiedPeerGetsNothingAndIsRefused) {
  ManualClock clock;
  Member a(1, clock), b(2, clock), c(3, clock);
  ASSERT_TRUE(introduce(b, a));
  ASSERT_TRUE(introduce(a, c));
  // The record carries B's own key under a signature made for C's key. The call returns false, yet
  // A keeps an entry for B marked as unverified, which the last check of this test relies on.
  EXPECT_FALSE(e2ee::accept_peer_key(*a.link.keys->lock(), b.forged_record(c)));

  // A knows two peers by now, but the rotation wraps a key for session 3 alone.
  auto r = e2ee::rotate(*a.link.keys->lock(), clock.now());
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_EQ(r.keys[0].to, 3u);

  // A key B wraps for A is refused: A holds B unverified.
  auto from_b = e2ee::rotate(*b.link.keys->lock(), clock.now());
  ASSERT_EQ(from_b.keys.size(), 1u);
  EXPECT_FALSE(e2ee::accept_wrapped_key(*a.link.keys->lock(), 2, from_b.epoch, from_b.keys[0].nonce,
                                        from_b.keys[0].ct, clock.now()));
  // An unknown session would give a different reason, so this text also proves that A still holds
  // an entry for B.
  EXPECT_EQ(e2ee::why_undecryptable(*a.link.keys->lock(), 2, from_b.epoch), "their call key isn't signed by them");
}

TEST(E2ee, SignedSmallOrderSessionKeyIsLeftOutOfTheRotation) {
  ManualClock clock;
  Member a(1, clock), b(2, clock), c(3, clock);
  ASSERT_TRUE(introduce(a, b));
  // C announces an all-zero key, properly signed: it verifies, but no key
  // can be wrapped for it.
  crypto::PublicKey zero{};
  auto rec = c.record();
  rec.e2ee_pub = base64::encode(std::span<const std::uint8_t>(zero));
  // The signature is made with C's real identity over this channel and this very key, so the
  // record passes verification and the only step left that can fail is the wrapping.
  const auto sig = crypto::sign_session_key(c.link.keys->lock()->identity, kChannel, zero);
  rec.e2ee_sig = base64::encode(std::span<const std::uint8_t>(sig));
  EXPECT_TRUE(e2ee::accept_peer_key(*a.link.keys->lock(), rec));
  auto r = e2ee::rotate(*a.link.keys->lock(), clock.now());
  // One peer that cannot be wrapped for does not fail the rotation: B still gets its key.
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_EQ(r.keys[0].to, 2u);
}

// Timeline from the first rotation: the second follows at 100 ms, nothing can be sealed at 350 ms,
// and at 400 ms, exactly 300 ms after the second rotation, epoch 2 comes into use.
TEST(E2ee, TwoRotationsAdvanceTwoEpochsAndTheFirstKeyIsNeverUsed) {
  ManualClock clock;
  Member a(1, clock), b(2, clock);
  ASSERT_TRUE(introduce(a, b));
  ASSERT_TRUE(introduce(b, a));
  call::SequenceCounters counters;
  const std::vector<std::uint8_t> opus(120, 7);

  const std::uint16_t first = rotate_and_deliver(a, {&b}, clock.now());
  // Copied now, because the second rotation overwrites the pending key.
  crypto::SecretKey first_key = a.link.keys->lock()->pending->key;
  clock.advance(100ms);
  const std::uint16_t second = rotate_and_deliver(a, {&b}, clock.now());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // 300 ms after the first rotation the first key would have been due; it
  // was replaced, so nothing is sent until the second one's time.
  clock.advance(250ms);
  EXPECT_FALSE(call::build_datagram(*a.link.keys, counters, 0, 0, opus).has_value());
  clock.advance(50ms);
  // Building a packet is what performs the due switch-over; no call here does it separately.
  auto packet = call::build_datagram(*a.link.keys, counters, 0, 0, opus);
  ASSERT_TRUE(packet.has_value());
  {
    auto keys = a.link.keys->lock();
    EXPECT_EQ(keys->epoch(), 2);
    EXPECT_FALSE(keys->call_key() == first_key);
    EXPECT_FALSE(keys->pending.has_value());
  }
  EXPECT_EQ(media::read_datagram_header(*packet)->epoch, 2);
}

// Epochs are 16 bits wide, so 65535 + 1 gives 0. After the wrap 0 is an epoch like others, and it
// is the active flag, not a nonzero number, that says a key is in use.
TEST(E2ee, EpochWrapsFrom65535ToZero) {
  ManualClock clock;
  Member a(1, clock);
  auto keys = a.link.keys->lock();
  keys->set_call_key(crypto::random_secret(), 65535);
  EXPECT_EQ(e2ee::rotate(*keys, clock.now()).epoch, 0);
  EXPECT_TRUE(e2ee::switch_over(*keys, clock.now() + 300ms));
  EXPECT_EQ(keys->epoch(), 0);
  EXPECT_TRUE(keys->active);
}

// The limit counts whole seconds since a key was replaced, not since it arrived. With a gap of
// 5900 ms that is 5 seconds, so epoch 1 stays although it arrived 6.9 s earlier; with 6000 ms it
// is 6 and epoch 1 goes. The check is seen when the key of epoch 3 comes in.
TEST(E2ee, ReplacedKeyStaysUnderSixWholeSeconds) {
  for (auto [gap, kept] : {std::pair{5900ms, true}, std::pair{6000ms, false}}) {
    ManualClock clock;
    Member a(1, clock), b(2, clock);
    ASSERT_TRUE(introduce(a, b));
    ASSERT_TRUE(introduce(b, a));
    rotate_and_deliver(b, {&a}, clock.now());  // epoch 1
    clock.advance(1s);
    rotate_and_deliver(b, {&a}, clock.now());  // epoch 2; epoch 1 replaced now
    clock.advance(gap);
    rotate_and_deliver(b, {&a}, clock.now());  // epoch 3
    std::vector<std::uint16_t> epochs;
    for (const auto& k : a.link.keys->lock()->peers.at(2).call_keys) epochs.push_back(k.epoch);
    const std::vector<std::uint16_t> expected =
        kept ? std::vector<std::uint16_t>{1, 2, 3} : std::vector<std::uint16_t>{2, 3};
    EXPECT_EQ(epochs, expected) << gap.count();
  }
}

TEST(E2ee, ResentKeyForAnEpochReplacesTheOldOneAndItsDerivedKeys) {
  ManualClock clock;
  Member a(1, clock), b(2, clock);
  ASSERT_TRUE(introduce(a, b));
  auto keys = a.link.keys->lock();
  // Two different keys wrapped for the same epoch 5.
  crypto::SecretKey k1 = crypto::random_secret(), k2 = crypto::random_secret();
  // Wraps from B to A directly, because rotate would move on to a new epoch and could not produce
  // two keys for epoch 5. It locks B's keys while A's are already held by the test.
  auto wrap = [&](const crypto::SecretKey& k) {
    auto bk = b.link.keys->lock();
    return *crypto::wrap_key(bk->session.secret, keys->session.public_key, bk->own_user_id, keys->own_user_id,
                             kChannel, 5, k);
  };
  const std::uint8_t ad[10] = {0xA1};
  auto w1 = wrap(k1);
  ASSERT_TRUE(e2ee::accept_wrapped_key(*keys, 2, 5, w1.nonce, w1.ciphertext, clock.now()));
  // Opening once caches the derived key of (5, 0).
  EXPECT_FALSE(crypto::track_key(*keys, 2, 5, 0, 1, ad, std::vector<std::uint8_t>(20)).has_value());
  auto w2 = wrap(k2);
  ASSERT_TRUE(e2ee::accept_wrapped_key(*keys, 2, 5, w2.nonce, w2.ciphertext, clock.now()));
  // Still one entry: the second key took the place of the first and was not added beside it.
  ASSERT_EQ(keys->peers.at(2).call_keys.size(), 1u);
  // Media sealed under the new key opens: no stale derived key survived.
  auto sealed = crypto::aead_seal(crypto::media_key(k2, 0).view(), crypto::media_nonce(1),
                                  std::vector<std::uint8_t>(20, 1), std::span<const std::uint8_t>(ad, 10));
  ASSERT_TRUE(sealed.has_value());
  // Track 0, sequence 1 and the ten associated bytes must match those used for sealing above;
  // otherwise a failure would say nothing about the cached key.
  EXPECT_TRUE(crypto::track_key(*keys, 2, 5, 0, 1, std::span<const std::uint8_t>(ad, 10), *sealed).has_value());
}

TEST(E2ee, ReasonsForMediaThatDoesNotOpen) {
  ManualClock clock;
  Member a(1, clock), b(2, clock), c(3, clock);
  ASSERT_TRUE(introduce(a, b));
  ASSERT_TRUE(introduce(b, a));
  e2ee::accept_peer_key(*a.link.keys->lock(), c.forged_record(b));
  // Takes A's lock for each question, so no caller may be holding it.
  auto why = [&](std::uint32_t s, std::uint16_t e) { return e2ee::why_undecryptable(*a.link.keys->lock(), s, e); };

  EXPECT_EQ(why(9, 0), "they aren't in the call as far as this end knows");
  EXPECT_EQ(why(3, 0), "their call key isn't signed by them");
  EXPECT_EQ(why(2, 1), "they haven't sent this end a key yet");
  {
    auto keys = b.link.keys->lock();
    // Starting B at epoch 2 by hand makes the rotations yield 3 and 4. A never received epoch 2,
    // so the list in the reason shows only what was delivered.
    keys->set_call_key(crypto::random_secret(), 2);
  }
  rotate_and_deliver(b, {&a}, clock.now());  // epoch 3
  rotate_and_deliver(b, {&a}, clock.now());  // epoch 4
  EXPECT_EQ(why(2, 5), "no key for their epoch 5 (have [3, 4])");
  // Epoch 4 is held and B is verified, so a failed opening is the only reason left.
  EXPECT_EQ(why(2, 4), "it doesn't open with their key");
  EXPECT_TRUE(e2ee::remove_peer(*a.link.keys->lock(), 2));
  EXPECT_FALSE(e2ee::remove_peer(*a.link.keys->lock(), 2));
  EXPECT_EQ(why(2, 4), "they aren't in the call as far as this end knows");
}

TEST(E2ee, SafetyCodeIsTheSameAtBothEndsAndLeavesUnverifiedPeersOut) {
  ManualClock clock;
  Member a(1, clock), b(2, clock), c(3, clock);
  ASSERT_TRUE(introduce(a, b));
  ASSERT_TRUE(introduce(b, a));
  auto at_a = e2ee::call_safety_code(*a.link.keys->lock());
  auto at_b = e2ee::call_safety_code(*b.link.keys->lock());
  ASSERT_TRUE(at_a.ok() && at_b.ok());
  // Each end sees itself as the owner and the other as the peer, so equality shows that the code
  // does not depend on whose view it is computed from.
  EXPECT_EQ(*at_a, *at_b);
  EXPECT_EQ(at_a->size(), 29u);
  e2ee::accept_peer_key(*a.link.keys->lock(), c.forged_record(b));
  EXPECT_EQ(*e2ee::call_safety_code(*a.link.keys->lock()), *at_a);
}

}  // namespace
}  // namespace tovra::calltest
