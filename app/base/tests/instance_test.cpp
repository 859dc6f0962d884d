/*
 * Runs take_lock and poll_handoff as two copies of the program would: the test process holds the
 * lock of a temporary folder while a forked child tries to take the same one. The child's link
 * travels through a file in that folder, and the first copy picks it up with a timed poll. Times
 * are passed to most polls, so no test has to sleep. The other cases cover a leftover file,
 * separate folders, and a lock or link that can't be written.
 */
#include "app/base/instance.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/testing/test_util.h"

namespace tovra::instance {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes the lock in a child process (a second copy) and returns its outcome:
// 0 handed off, 1 continued, 2 other.
int second_copy(const fs::path& dir, std::optional<std::string> link) {
  // The child leaves through _exit, so it neither returns into the rest of the test nor runs exit
  // handlers copied from the parent. Its only answer is the exit status.
  pid_t pid = ::fork();
  if (pid == 0) {
    LockOutcome o = take_lock(dir, link);
    ::_exit(o.handed_off ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, and 2 keeps that apart from both expected
  // outcomes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST(Instance, SecondCopyHandsTheLinkOverAndThePollTrimsIt) {
  test::TempDir dir;
  // Must stay in scope while second_copy runs, because the child is to find the folder's lock
  // held.
  LockOutcome first = take_lock(dir.path(), std::nullopt);
  ASSERT_FALSE(first.handed_off);
  ASSERT_TRUE(first.lock.valid());
  EXPECT_TRUE(first.warnings.empty());

  EXPECT_EQ(second_copy(dir.path(), std::string("  tovra://host/code/fp\n")), 0);
  EXPECT_FALSE(fs::exists(dir.path() / kHandoffTempFile));

  const auto start = std::chrono::steady_clock::now();
  // The second field is the time the half-second wait counts from.
  HandoffPoll poll{dir.path(), start};
  EXPECT_EQ(poll_handoff(poll, start + 499ms), std::nullopt);  // not yet half a second
  EXPECT_EQ(poll_handoff(poll, start + 500ms), "tovra://host/code/fp");
  EXPECT_FALSE(fs::exists(dir.path() / kHandoffFile));
  EXPECT_EQ(poll_handoff(poll, start + 2s), std::nullopt);  // read once
}

TEST(Instance, NoLinkOnlyRaises) {
  test::TempDir dir;
  LockOutcome first = take_lock(dir.path(), std::nullopt);
  EXPECT_EQ(second_copy(dir.path(), std::nullopt), 0);
  // Starting one second in the past makes the first poll due at once on the real clock.
  HandoffPoll poll{dir.path(), std::chrono::steady_clock::now() - 1s};
  // An empty string, unlike nullopt, tells that another copy was started without a link.
  EXPECT_EQ(poll_handoff(poll), std::string());
}

TEST(Instance, StaleHandoffIsRemovedUnopened) {
  test::TempDir dir;
  // Nobody holds the lock yet, so this link is left from an earlier run and must not be followed.
  test::write_file(dir.path() / kHandoffFile, "tovra://old/link/x");
  LockOutcome first = take_lock(dir.path(), std::nullopt);
  ASSERT_TRUE(first.lock.valid());
  EXPECT_FALSE(fs::exists(dir.path() / kHandoffFile));
}

TEST(Instance, TwoFoldersTwoLocks) {
  test::TempDir a, b;
  LockOutcome first = take_lock(a.path(), std::nullopt);
  ASSERT_TRUE(first.lock.valid());
  EXPECT_EQ(second_copy(b.path(), std::nullopt), 1);  // another profile runs beside it
}

TEST(Instance, UnreadableOrBadHandoffWaits) {
  test::TempDir dir;
  const auto t0 = std::chrono::steady_clock::now();
  HandoffPoll poll{dir.path(), t0};
  EXPECT_EQ(poll_handoff(poll, t0 + 1s), std::nullopt);  // missing
  test::write_file(dir.path() / kHandoffFile, std::string("tovra://\xff\xfe", 10));
  EXPECT_EQ(poll_handoff(poll, t0 + 2s), std::nullopt);  // not UTF-8: kept
  EXPECT_TRUE(fs::exists(dir.path() / kHandoffFile));
  // Earlier than the previous call's t0 + 2s, so the elapsed time is negative.
  EXPECT_EQ(poll_handoff(poll, t0 + 1s), std::nullopt);  // a clock that went back
}

TEST(Instance, MissingFolderWarnsAndContinues) {
  test::TempDir dir;
  // A lock that can't be opened doesn't stop the program: it continues without one and says so in
  // a single warning.
  LockOutcome o = take_lock(dir.path() / "missing", std::nullopt);
  EXPECT_FALSE(o.handed_off);
  EXPECT_FALSE(o.lock.valid());
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_TRUE(o.warnings[0].starts_with("couldn't open the instance lock (")) << o.warnings[0];
  EXPECT_TRUE(o.warnings[0].ends_with("); allowing several copies")) << o.warnings[0];
}

TEST(Instance, HandoffThatCannotBeWrittenIsReported) {
  test::TempDir dir;
  LockOutcome first = take_lock(dir.path(), std::nullopt);
  // Opening a directory for writing fails even for root, so the failure doesn't depend on who runs
  // the test.
  fs::create_directory(dir.path() / kHandoffTempFile);  // a folder in the temporary file's place
  pid_t pid = ::fork();
  if (pid == 0) {
    LockOutcome o = take_lock(dir.path(), std::string("tovra://x/y/z"));
    // The second copy still counts as handed off when its link is lost. The child checks this
    // itself, as the warnings exist only in its memory.
    const bool ok = o.handed_off && o.warnings.size() == 1 &&
                    o.warnings[0].starts_with("couldn't hand the link to the running copy: ");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tovra::instance
