// Two built bots through the real tovra-server: one sharing the test
// pattern, the other watching it and reporting its pictures.
#include <gtest/gtest.h>

#include <regex>

#include "bot_process.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::bottest {
namespace {

using enginetest::ServerProcess;

TEST(BotVideo, OneSharesTheTestPatternTheOtherWatchesIt) {
  ServerProcess server;
  Folders f;
  BotProcess a({"--join", server.invite_link(), "--name", "A", "--voice", "Lounge", "--screen", "--seconds", "60"},
               f.tmp, f.out, "a");
  // A is in the channel before B starts, so B joins a call where the sharer is already present.
  ASSERT_TRUE(a.wait_for_output("A: in voice channel Lounge\n")) << a.err();
  BotProcess b({"--join", server.invite_link(), "--name", "B", "--voice", "Lounge", "--watch", "--seconds", "60"},
               f.tmp, f.out, "b");

  const std::regex watching("B: watching screen share from session ([0-9]+)\n");
  const std::regex report("B: screen from ([0-9]+): 1920x1080 \\(frame #([0-9]+)\\)\n");
  // Parses B's whole output afresh on each call into pairs of session and frame number. The
  // pattern ends in a newline, so a line still being written isn't counted.
  auto reports = [&] {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    const std::string text = b.out();
    for (std::sregex_iterator it(text.begin(), text.end(), report), end; it != end; ++it)
      out.emplace_back((*it)[1].str(), std::stoull((*it)[2].str()));
    return out;
  };
  // Two reports are the fewest that let the rising frame numbers be checked.
  ASSERT_TRUE(enginetest::eventually([&] { return reports().size() >= 2; }, 90s)) << b.out() << b.err();

  std::smatch m;
  const std::string text = b.out();
  ASSERT_TRUE(std::regex_search(text, m, watching)) << text;
  const std::string session = m[1].str();
  // Watched once, reported with rising frame numbers.
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), watching), std::sregex_iterator()), 1);
  // Read anew, so it may hold reports that came after text was taken.
  const auto r = reports();
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].first, session);
    if (i > 0) EXPECT_GT(r[i].second, r[i - 1].second);
  }
  // Only the start is compared, as the session number and the count of reports can vary from run
  // to run.
  EXPECT_TRUE(text.starts_with("B: connected\nB: in voice channel Lounge\nB: watching screen share from session "))
      << text;
  b.stop();
  a.stop();
}

}  // namespace
}  // namespace tovra::bottest
