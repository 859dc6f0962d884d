// The store's turn: taken only when the lock is free, never waited for; its
// thread's calls run under it without taking the lock again, and other
// threads wait for its end.
#include <atomic>
#include <chrono>
#include <thread>

#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using Turns = StoreTest;

bool turn_on_another_thread(Db& db) {
  bool got = false;
  std::thread([&] { got = db.try_turn().has_value(); }).join();
  return got;
}

TEST_F(Turns, AHeldTurnServesItsThreadAndKeepsOthersOut) {
  std::optional<Db::Turn> turn = db().try_turn();
  ASSERT_TRUE(turn);
  EXPECT_FALSE(db().try_turn()) << "one turn per thread";
  EXPECT_FALSE(turn_on_another_thread(db())) << "another thread gets none while it is held";

  // The holder's calls, a transaction among them, run under the turn.
  auto ch = db().create_channel("general", 0);
  ASSERT_TRUE(ch.ok()) << ch.message();
  ASSERT_TRUE(db().insert_message(ch->id, "alice", "under the turn", std::nullopt, {}).ok());

  // Another thread's call waits for the turn's end.
  std::atomic<bool> read{false};
  std::size_t seen = 0;
  std::thread reader([&] {
    seen = db().fetch_history(ch->id, std::nullopt, 10).messages.size();
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read) << "a call from another thread went past the held turn";
  turn.reset();
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(seen, 1u);

  // Once dropped, the lock is free for anyone, this thread's calls take it
  // again, and a new turn can be had.
  EXPECT_TRUE(turn_on_another_thread(db()));
  EXPECT_EQ(db().fetch_history(ch->id, std::nullopt, 10).messages.size(), 1u);
  EXPECT_TRUE(db().try_turn());
}

TEST_F(Turns, NoTurnWhileAnotherThreadIsInsideACall) {
  auto ch = db().create_channel("general", 0);
  ASSERT_TRUE(ch.ok());
  // A call of another thread holds the lock while its statements run: a
  // write from the plain connection keeps the store's insert waiting on the
  // file (under its own lock) until it is rolled back.
  raw().exec("BEGIN IMMEDIATE");
  std::atomic<bool> inserted{false};
  std::thread writer([&] {
    EXPECT_TRUE(db().insert_message(ch->id, "alice", "waits", std::nullopt, {}).ok());
    inserted = true;
  });
  // Until the writer is inside its call, a turn may still be had; once it
  // is, none is, and the attempt returns at once.
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    refused = !db().try_turn().has_value();  // a turn had is dropped at once
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refused);
  raw().exec("ROLLBACK");
  writer.join();
  EXPECT_TRUE(inserted);
  EXPECT_TRUE(db().try_turn());
}

}  // namespace
}  // namespace tovra::db::testing
