// Who the typing line names, and how.
#include <gtest/gtest.h>

#include "app/toolkit/typing_line.h"

namespace tovra::test {
namespace {

using namespace std::chrono_literals;
using chat::TypingClock;

struct TypersCase {
  const char* name;
  std::vector<std::pair<std::string, TypingClock::duration>> record;  // user, arrival relative to now
  std::vector<std::string> want;
};

// An entry counts while it is less than 7 s old, and the user's own is left out. The last case
// records u-c before u-a yet wants u-a first, so insertion order doesn't decide.
TEST(TypingLine, Typers) {
  const TypersCase cases[] = {
      {"self never", {{"me", -1s}}, {}},
      {"6.99 s old counts", {{"u-a", -6990ms}}, {"u-a"}},
      {"7.0 s old is gone", {{"u-a", -7s}}, {}},
      {"backwards clock keeps it", {{"u-a", 30s}}, {"u-a"}},
      {"record order", {{"u-c", -1s}, {"u-a", -2s}, {"me", 0s}, {"u-b", -8s}}, {"u-a", "u-c"}},
  };
  // One `now` for recording and asking keeps the 6.99 s and 7.0 s cases exact, however slowly the
  // test runs.
  const TypingClock::time_point now = TypingClock::now();
  for (const auto& c : cases) {
    state::ServerState server;
    for (const auto& [user, at] : c.record) server.typing[7][user] = now + at;
    // A fresh typer elsewhere in every case, so a mix-up of channels would show as an extra name.
    server.typing[8]["u-z"] = now;  // another channel
    EXPECT_EQ(chat::typers(server, 7, "me", now), c.want) << c.name;
  }
  EXPECT_TRUE(chat::typers(state::ServerState{}, 7, "me", now).empty());
}

TEST(TypingLine, Text) {
  EXPECT_EQ(chat::typing_text({}), "");
  EXPECT_EQ(chat::typing_text({"Alice"}), "Alice is typing\u2026");
  EXPECT_EQ(chat::typing_text({"Alice", "Bob"}), "Alice and Bob are typing\u2026");
  EXPECT_EQ(chat::typing_text({"Alice", "Bob", "Cy"}), "Several people are typing\u2026");
}

TEST(TypingLine, DotsPulseBetweenThirtyAndHundredPercent) {
  // 0.65 is the middle of the range from 0.3 to 1.0.
  EXPECT_FLOAT_EQ(chat::typing_dot_alpha(0, 0), 0.65f);
  // Samples three seconds in steps of 0.01 for each dot; the 1e-6 allows for float rounding at the
  // ends.
  for (double t = 0; t < 3; t += 0.01)
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(chat::typing_dot_alpha(t, k), 0.3f - 1e-6f);
      EXPECT_LE(chat::typing_dot_alpha(t, k), 1.0f + 1e-6f);
    }
  // Each dot trails the one before it by 0.8 / 5 s.
  EXPECT_NEAR(chat::typing_dot_alpha(1.0 + 0.16, 1), chat::typing_dot_alpha(1.0, 0), 1e-5);
}

}  // namespace
}  // namespace tovra::test
