// Hub state without a network: outbound queue limits, registration and
// the size of `ready`, session fan-out rules.
#include <gtest/gtest.h>

#include <asio.hpp>

#include "server/codec/shared_frame.h"
#include "server/hub/client.h"
#include "server/hub/hub.h"
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

// Drives the hub's outbound queues and session registry directly, with default-made connections in
// place of real ones. The queue tests build a client and receiver pair by hand; the later ones go
// through LocalHub, whose join registers a session with its own queue and whose drain decodes what
// the hub put there. Since drain doesn't wait, those tests rely on the hub queueing frames before
// its calls return. Sizes given to the helper below include the 4-byte length prefix, so n must be
// at least 4 or the subtraction wraps.
SharedFrame frame_of_size(std::size_t n) { return SharedFrame::from_body(std::string(n - 4, 'x')); }

// The largest accepted frame is 1,048,576 bytes of body plus the 4-byte prefix. A refused frame
// must leave queued() as it was, because no writer would ever take those bytes off again.
TEST(ClientQueue, FrameSizeLimitIsExactlyOneMiBOfBodyPlusPrefixAndOneByte) {
  asio::io_context io;
  auto [client, rx] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr);
  EXPECT_TRUE(client.send_frame(frame_of_size(1'048'580)));
  EXPECT_EQ(client.queued(), 1'048'580u);
  EXPECT_FALSE(client.send_frame(frame_of_size(1'048'581)));
  EXPECT_EQ(client.queued(), 1'048'580u);
}

TEST(ClientQueue, SixteenMiBQueuedIsAllowedOneMoreByteIsNot) {
  asio::io_context io;
  auto [client, rx] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr);
  const std::size_t chunk = 1'048'576;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(client.send_frame(frame_of_size(chunk)));
  EXPECT_EQ(client.queued(), 16u * chunk);
  // Five bytes is the prefix plus a one-byte body.
  EXPECT_FALSE(client.send_frame(frame_of_size(5)));
  EXPECT_EQ(client.queued(), 16u * chunk);
  // Nothing is dequeued here: it is written() that lowers the count, so bytes weigh on the limit
  // until the writer reports them sent.
  rx.written(chunk);  // the writer took one off
  EXPECT_TRUE(client.send_frame(frame_of_size(5)));
}

TEST(ClientQueue, WriterSeesFramesInOrderThenTheCloseOfTheLastClone) {
  asio::io_context io;
  auto made = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr);
  // Held in an optional so that this handle can be destroyed in the middle of the test.
  std::optional<hub::Client> client = std::move(made.first);
  hub::FrameReceiver rx = std::move(made.second);
  hub::Client clone = *client;
  EXPECT_TRUE(client->send_frame(frame_of_size(10)));
  EXPECT_TRUE(clone.send_frame(frame_of_size(11)));
  std::vector<std::size_t> seen;
  bool ended = false;
  // The lambda itself is handed over, not its result, so that asio keeps the captures alive while
  // the coroutine is suspended.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    while (auto f = co_await rx.next()) {
      seen.push_back(f->size());
      rx.written(f->size());
    }
    ended = true;
  }, asio::detached);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen, (std::vector<std::size_t>{10, 11}));
  EXPECT_FALSE(ended);
  client.reset();
  // A context that ran out of work stays stopped, and run_for would then return at once; without
  // the restart the next check could pass with the reader never having run.
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ended) << "a clone still holds the queue open";
  { hub::Client gone = std::move(clone); }
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ended);
}

// A hub on a fresh store, driven directly.
struct LocalHub {
  LocalHub() {
    auto db = db::Db::open(dir.path() / "tovra.db");
    EXPECT_TRUE(db.ok());
    hub = hub::Hub::create(std::move(*db), test_identity().fingerprint, "example.org", 7766, dir.path() / "files");
  }
  // Registers a member session with its own queue; returns the receiver.
  std::pair<std::optional<hub::Refusal>, hub::FrameReceiver> join(std::uint64_t session, const std::string& user) {
    auto [client, rx] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr);
    // The final 1 is the request id that the ready frame answers in its re field.
    auto r = hub->register_session(session, user, quic::Connection{}, client,
                                   std::make_shared<std::atomic<std::uint32_t>>(0), 1);
    return {std::move(r), std::move(rx)};
  }
  // Every frame queued so far, decoded.
  std::vector<ServerFrame> drain(hub::FrameReceiver& rx) {
    std::vector<ServerFrame> out;
    while (auto f = rx.try_next()) {
      auto d = framing::decode_server_frame(f->body());
      EXPECT_TRUE(d.ok());
      if (d.ok()) out.push_back(std::move(d).value());
      // Gives the bytes back to the queue's limit, as a real writer would.
      rx.written(f->size());
    }
    return out;
  }
  // Members are destroyed in reverse, so the hub pointer is released before TempDir deletes the
  // directory with the database.
  asio::io_context io;
  TempDir dir;
  std::shared_ptr<hub::Hub> hub;
};

// Each call makes a new identity whatever the number, so a test must keep the returned id to name
// the same member twice.
std::string user(int i) {
  auto id = crypto::new_identity();
  (void)i;
  return id.user_id();
}

// With 6,000-byte names, 201 members still take about 1.2 MB, over the limit, while 101 take about
// 0.6 MB and fit. The joining member is online and so is never among those dropped.
TEST(Registration, ReadyOverOneMiBDropsOfflineMembersHalfAtATime) {
  LocalHub h;
  const std::string me = user(0);
  ASSERT_TRUE(h.hub->db().upsert_member(me, "me", MemberRole::Member).ok());
  const std::string long_name(6000, 'n');
  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(h.hub->db().upsert_member(user(i + 1), long_name, MemberRole::Member).ok());
  auto [refusal, rx] = h.join(1, me);
  ASSERT_FALSE(refusal.has_value());
  auto frames = h.drain(rx);
  ASSERT_EQ(frames.size(), 1u);
  auto* ready = std::get_if<ev::Ready>(&frames[0].ev);
  ASSERT_NE(ready, nullptr);
  // 401 members of ~6 KB: halving the 400 offline ones gives 200, then 100.
  EXPECT_EQ(ready->members.size(), 101u);
  EXPECT_TRUE(std::any_of(ready->members.begin(), ready->members.end(),
                          [&](const Member& m) { return m.user_id == me && m.online; }));
  EXPECT_EQ(frames[0].re, 1u);
}

// The only member is the one joining, so there are no offline members to drop and the
// 1,100,000-byte name alone exceeds the limit.
TEST(Registration, ReadyThatCannotFitIsRefusedAndNothingStaysRegistered) {
  LocalHub h;
  const std::string me = user(0);
  ASSERT_TRUE(h.hub->db().upsert_member(me, std::string(1'100'000, 'n'), MemberRole::Member).ok());
  auto [refusal, rx] = h.join(1, me);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code, ErrorCode::Internal);
  EXPECT_EQ(h.hub->with_live([](hub::LiveState& l) { return l.sessions.size(); }), 0u);
}

TEST(Registration, OnlineAnnouncedOnFirstSessionAndOfflineOnLast) {
  LocalHub h;
  const std::string a = user(1), b = user(2);
  ASSERT_TRUE(h.hub->db().upsert_member(a, "a", MemberRole::Member).ok());
  ASSERT_TRUE(h.hub->db().upsert_member(b, "b", MemberRole::Member).ok());
  auto [r1, rx_a] = h.join(1, a);
  ASSERT_FALSE(r1);
  // Emptying the queue here lets the later counts cover announcements alone.
  EXPECT_EQ(h.drain(rx_a).size(), 1u);  // ready
  auto [r2, rx_b1] = h.join(2, b);
  auto [r3, rx_b2] = h.join(3, b);
  auto seen = h.drain(rx_a);
  ASSERT_EQ(seen.size(), 1u) << "only the first session of b is announced";
  EXPECT_TRUE(std::get<ev::MemberUpserted>(seen[0].ev).member.online);

  // Session 3 still keeps b online, so a hears nothing yet.
  h.hub->unregister_session(2);
  EXPECT_TRUE(h.drain(rx_a).empty());
  h.hub->unregister_session(3);
  seen = h.drain(rx_a);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(std::get<ev::MemberUpserted>(seen[0].ev).member.online);
}

TEST(Registration, BannedOrUnknownMembersAreNotRegistered) {
  LocalHub h;
  const std::string stranger = user(1);
  auto [r, rx] = h.join(1, stranger);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->code, ErrorCode::Banned);
  EXPECT_EQ(r->message, "You are not a member of this server.");
}

TEST(FanOut, DirectMessageEventsReachOnlyTheTwoMembersAndNeverTheSkippedSession) {
  LocalHub h;
  const std::string a = user(1), b = user(2), c = user(3);
  for (const auto& u : {a, b, c}) ASSERT_TRUE(h.hub->db().upsert_member(u, "x", MemberRole::Member).ok());
  auto dm = h.hub->db().open_dm(a, b);
  ASSERT_TRUE(dm.ok());
  auto [ra, rx_a] = h.join(1, a);
  auto [rb1, rx_b1] = h.join(2, b);
  auto [rb2, rx_b2] = h.join(3, b);
  auto [rc, rx_c] = h.join(4, c);
  // Clears the ready frames and online announcements that the joins queued.
  for (auto* rx : {&rx_a, &rx_b1, &rx_b2, &rx_c}) h.drain(*rx);

  // The skip is by session, not by user: b's session 2 gets nothing while b's session 3 does. The
  // typing member's own session gets the event too, as it isn't the one skipped.
  h.hub->broadcast_to_channel(dm->channel_id, 2, Event{ev::Typing{dm->channel_id, a}});
  EXPECT_EQ(h.drain(rx_a).size(), 1u);
  EXPECT_EQ(h.drain(rx_b1).size(), 0u);
  EXPECT_EQ(h.drain(rx_b2).size(), 1u);
  EXPECT_EQ(h.drain(rx_c).size(), 0u);
}

TEST(ServerInfo, DefaultsForUnsetNameAndEmptyIcon) {
  LocalHub h;
  ASSERT_TRUE(h.hub->db().set_meta("icon", "").ok());
  ServerInfo info = h.hub->server_info();
  EXPECT_EQ(info.name, "Tovra Server");
  EXPECT_FALSE(info.icon.has_value());
  // 32 bytes are 256 bits, which at 6 bits a character take 43 characters without padding.
  EXPECT_EQ(info.fingerprint.size(), 43u);
  // rfind from position 0 is a prefix test; what follows the code in the link is left unchecked.
  EXPECT_EQ(h.hub->invite_link("abc").rfind("tovra://example.org/abc/", 0), 0u);
}

}  // namespace
}  // namespace tovra::hubtest
