/*
 * Exercises admission slots through their whole life: admitted, handshake completed, moved,
 * released or simply dropped. The tests act on a slot and then compare a fresh snapshot of the
 * shared state, since a snapshot is a copy and does not follow later changes. Scopes and moves are
 * chosen so that the destructor does part of the releasing. Address parsing and a multi-threaded
 * balance check complete the set.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <thread>
#include <vector>

#include "server/rules/admission.h"

using namespace tovra;
using hub::AdmissionCounts;
using hub::AdmissionSlot;
using hub::AdmissionState;
using hub::IpAddress;

namespace {

const IpAddress kA = IpAddress::v4({192, 0, 2, 1});
const IpAddress kB = IpAddress::v4({192, 0, 2, 2});

// A policy that admits everyone, so that tests using it depend on the counting alone.
bool always(const AdmissionCounts&, const IpAddress&) { return true; }

AdmissionSlot admit(const std::shared_ptr<AdmissionState>& state, const IpAddress& addr) {
  auto slot = AdmissionSlot::admit_if(state, addr, always);
  EXPECT_TRUE(slot);
  // Moving out leaves the optional holding an empty slot, whose destruction at return changes no
  // count.
  return std::move(*slot);
}

}  // namespace

TEST(Admission, CountsInAndGivesBackOnce) {
  auto state = std::make_shared<AdmissionState>();
  AdmissionSlot slot = admit(state, kA);
  AdmissionCounts c = state->snapshot();
  EXPECT_EQ(c.connections, 1u);
  EXPECT_EQ(c.handshakes, 1u);
  EXPECT_EQ(c.count_for(kA), 1u);

  hub::release_connection(std::move(slot));
  // std::move is only a cast; it is the first release that empties the slot, which is why the same
  // variable can be passed again.
  hub::release_connection(std::move(slot));  // given back twice: counts once
  c = state->snapshot();
  EXPECT_EQ(c.connections, 0u);
  EXPECT_EQ(c.handshakes, 0u);
  EXPECT_TRUE(c.per_address.empty());
  EXPECT_FALSE(slot.held());
}  // and the destructor of the released slot does nothing either

TEST(Admission, CompletedHandshakeIsNotLoweredAgain) {
  auto state = std::make_shared<AdmissionState>();
  {
    AdmissionSlot done = admit(state, kA);
    AdmissionSlot pending = admit(state, kA);
    EXPECT_TRUE(done.complete_handshake());
    EXPECT_FALSE(done.complete_handshake());
    AdmissionCounts c = state->snapshot();
    EXPECT_EQ(c.connections, 2u);
    EXPECT_EQ(c.handshakes, 1u);
    EXPECT_EQ(c.count_for(kA), 2u);

    hub::release_connection(std::move(done));
    c = state->snapshot();
    EXPECT_EQ(c.connections, 1u);
    EXPECT_EQ(c.handshakes, 1u);  // only connection and address counts went down
    EXPECT_EQ(c.count_for(kA), 1u);
  }  // `pending` dropped during its handshake: the destructor gives it back
  AdmissionCounts c = state->snapshot();
  EXPECT_EQ(c.connections, 0u);
  EXPECT_EQ(c.handshakes, 0u);
  // Looks for the key itself: count_for would not tell a removed address from one left in the map
  // with a count of 0.
  EXPECT_EQ(c.per_address.count(kA), 0u);
}

TEST(Admission, MovesTransferTheSlotWithoutCountingTwice) {
  auto state = std::make_shared<AdmissionState>();
  std::vector<AdmissionSlot> owners;
  // Growing the vector may move the slots already in it, which must not disturb the counts either.
  owners.push_back(admit(state, kA));
  owners.push_back(admit(state, kB));
  AdmissionSlot moved = std::move(owners[0]);
  EXPECT_FALSE(owners[0].held());
  EXPECT_TRUE(moved.handshake_pending());
  EXPECT_EQ(state->snapshot().connections, 2u);
  // Assigning over a held slot gives that one back first.
  moved = std::move(owners[1]);
  AdmissionCounts c = state->snapshot();
  EXPECT_EQ(c.connections, 1u);
  EXPECT_EQ(c.count_for(kA), 0u);
  EXPECT_EQ(c.count_for(kB), 1u);
  // Both elements were moved from by now, so destroying them releases nothing; the one remaining
  // connection is the kB slot in `moved`.
  owners.clear();
  EXPECT_EQ(state->snapshot().connections, 1u);
}

TEST(Admission, RefusalCountsNothingAndSeesCurrentCounts) {
  auto state = std::make_shared<AdmissionState>();
  AdmissionSlot first = admit(state, kA);
  // The policy sees the counts before the new connection is added. kA already has 1, and 1 < 1
  // refuses it; kB has 0 and gets in, making 2 connections in total.
  auto at_most_one_per_address = [](const AdmissionCounts& c, const IpAddress& addr) { return c.count_for(addr) < 1; };
  EXPECT_FALSE(AdmissionSlot::admit_if(state, kA, at_most_one_per_address));
  auto other = AdmissionSlot::admit_if(state, kB, at_most_one_per_address);
  EXPECT_TRUE(other);
  EXPECT_EQ(state->snapshot().connections, 2u);
}

TEST(Admission, SlotKeepsTheStateAlive) {
  auto state = std::make_shared<AdmissionState>();
  AdmissionSlot slot = admit(state, kA);
  std::weak_ptr<AdmissionState> weak = state;
  // From here the slot holds the only shared pointer, so releasing it must destroy the state.
  state.reset();
  EXPECT_FALSE(weak.expired());
  hub::release_connection(std::move(slot));
  EXPECT_TRUE(weak.expired());
}

TEST(IpAddressTest, FamiliesNeverMatchAndPortIsDropped) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(1234);
  in.sin_addr.s_addr = htonl(0xC0000201);
  auto a = IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&in), sizeof in);
  in.sin_port = htons(4321);
  auto b = IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&in), sizeof in);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, kA);
  EXPECT_EQ(a->to_string(), "192.0.2.1");

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
  std::memcpy(&in6.sin6_addr, mapped, 16);
  auto m = IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&in6), sizeof in6);
  ASSERT_TRUE(m);
  EXPECT_NE(*m, kA);
  EXPECT_EQ(m->to_string(), "::ffff:192.0.2.1");
  // The family says IPv6 but the length given is that of the smaller IPv4 structure, so the
  // address must be refused rather than read past the stated length.
  EXPECT_FALSE(IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&in6), sizeof(sockaddr_in)));

  auto state = std::make_shared<AdmissionState>();
  AdmissionSlot s4 = admit(state, kA);
  AdmissionSlot s6 = admit(state, *m);
  EXPECT_EQ(state->snapshot().per_address.size(), 2u);
}

TEST(Admission, ConcurrentAdmitAndReleaseBalance) {
  auto state = std::make_shared<AdmissionState>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captured by value: `t` changes as the loop goes on, and each thread keeps its own reference
    // to the state.
    threads.emplace_back([state, t] {
      // Eight threads share three addresses, so several threads raise, lower and remove the same
      // map entry.
      IpAddress addr = IpAddress::v4({10, 0, 0, static_cast<std::uint8_t>(t % 3)});
      for (int i = 0; i < 2000; ++i) {
        AdmissionSlot slot = admit(state, addr);
        // Across i the two conditions give all four endings: 0 completes and releases, 1 leaves
        // everything to the destructor, 2 completes and is then dropped, 3 is released with its
        // handshake pending.
        if (i % 2 == 0) slot.complete_handshake();
        if (i % 3 == 0) hub::release_connection(std::move(slot));
      }
    });
  }
  // Once the threads have joined, no slot is left alive, so every count must be back at zero.
  for (auto& th : threads) th.join();
  AdmissionCounts c = state->snapshot();
  EXPECT_EQ(c.connections, 0u);
  EXPECT_EQ(c.handshakes, 0u);
  EXPECT_TRUE(c.per_address.empty());
}
