/*
 * Checks how calls to step, log and finish on a Job turn into the snapshots a reader gets. Copies
 * of a Job share one state, while a snapshot stays as it was when taken. A new step completes the
 * one before it, and the result decides how the step still running ends. Step and log texts also
 * go to the host log, with owner links hidden and control characters escaped, while the job's own
 * log keeps the raw text. Only a limited number of log lines is kept.
 */
#include "host/job.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "host/host_log.h"

namespace tovra::host {
namespace {

std::vector<StepState> states(const JobSnapshot& s) {
  std::vector<StepState> out;
  for (const auto& st : s.steps) out.push_back(st.state);
  return out;
}

SetupDone done_result() {
  SetupDone d;
  d.name = "Cave";
  d.host = "1.2.3.4";
  d.warnings = {"w1"};
  d.droplet = CreatedDroplet{"tovra-1", "ams3", "s-1vcpu-1gb", std::string("1.2.3.4"), 42};
  return d;
}

TEST(Job, StepsFinishByTheResult) {
  int repaints = 0;
  // The callback is the job's way of saying that something changed; counting its calls shows which
  // calls report a change.
  Job job([&] { ++repaints; });
  job.step("A");
  job.step_str("B");
  job.step("C");
  EXPECT_EQ(states(job.snapshot()), (std::vector{StepState::Done, StepState::Done, StepState::Running}));
  job.finish(HostError("It broke."));
  EXPECT_EQ(states(job.snapshot()), (std::vector{StepState::Done, StepState::Done, StepState::Failed}));
  // Three steps and one finish make four calls; the snapshot taken in between adds none.
  EXPECT_EQ(repaints, 4);

  Job ok([] {});
  ok.step("A");
  ok.step("B");
  ok.finish(done_result());
  // A successful result completes the running step, where an error marks it as failed.
  EXPECT_EQ(states(ok.snapshot()), (std::vector{StepState::Done, StepState::Done}));
}

TEST(Job, ErrorWithoutStepsHasNoFailedStep) {
  Job job([] {});
  job.finish(HostError("No way."));
  const auto s = job.snapshot();
  EXPECT_TRUE(s.steps.empty());
  ASSERT_TRUE(s.result.has_value());
  EXPECT_EQ(std::get<HostError>(*s.result).message, "No way.");
}

TEST(Job, SecondFinishKeepsItsResultAndTheMarkedSteps) {
  Job job([] {});
  job.step("A");
  job.finish(HostError("first"));
  // The later result replaces the earlier one, but step A was already marked as failed and is no
  // longer running, so the success does not turn it into a completed step.
  job.finish(done_result());
  const auto s = job.snapshot();
  EXPECT_EQ(states(s), (std::vector{StepState::Failed}));
  ASSERT_TRUE(std::holds_alternative<SetupDone>(*s.result));
  EXPECT_EQ(std::get<SetupDone>(*s.result).droplet->id, 42u);
}

TEST(Job, SnapshotIsACopyAndStopIsShared) {
  Job ui([] {});
  // A copy refers to the same job: what the worker adds shows up in ui's snapshots, and a stop
  // requested through ui is seen by the worker.
  Job worker = ui;
  worker.step("A");
  worker.log("line 1");
  // Taken between the two log lines and before the stop, so the checks below can show that later
  // changes leave it alone.
  const auto before = ui.snapshot();
  EXPECT_FALSE(before.result.has_value());
  EXPECT_FALSE(before.stop);
  worker.log_str("line 2");
  ui.request_stop();
  EXPECT_TRUE(worker.stop_requested());
  worker.finish(HostError("Stopped."));
  EXPECT_EQ(before.log, std::vector<std::string>{"line 1"});
  EXPECT_EQ(states(before), std::vector{StepState::Running});
  const auto after = ui.snapshot();
  EXPECT_TRUE(after.stop);
  EXPECT_EQ(after.log.size(), 2u);
}

TEST(HostErrorTest, WithAdviceReplacesAdvice) {
  HostError e = HostError("Broken.").with_advice("First.");
  e = std::move(e).with_advice("Second.");
  EXPECT_EQ(e.message, "Broken.");
  EXPECT_EQ(e.advice, "Second.");
  EXPECT_FALSE(e.droplet.has_value());
}

TEST(Job, EventsHideOwnerLinksAndEscapeControls) {
  std::ostringstream captured;
  // The sink writes into the local stream and is attached to the logger that host_log returns. It
  // has to be taken off again before the test ends, or the logger would write to a destroyed
  // stream.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  sink->set_pattern("%l %n: %v");
  auto logger = host_log();
  logger->sinks().push_back(sink);
  // Log lines are sent at debug level and steps at info, so a higher level would drop the first of
  // the two expected events.
  logger->set_level(spdlog::level::debug);

  Job job([] {});
  const std::string line = "TOVRA_OWNER_LINK=tovra://1.2.3.4/owner-s3cr3t/AbCd\x1b[31m\r";
  job.log(line);
  // Two links in one text: the one whose path starts with owner- is hidden even with a port in it,
  // the invite link stays readable.
  job.step("Owner: tovra://h:7000/owner-x/fp and tovra://h/inv/fp");
  logger->sinks().pop_back();

  EXPECT_EQ(job.snapshot().log.back(), line);  // the job's own log keeps it
  const std::string text = captured.str();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_NE(text.find("debug tovra_host: setup log: TOVRA_OWNER_LINK=[owner link]"), std::string::npos) << text;
  EXPECT_NE(text.find("info tovra_host: setup: Owner: [owner link] and tovra://h/inv/fp"), std::string::npos) << text;
}

TEST(LogSafe, Cases) {
  EXPECT_EQ(log_safe("a\nb\tc\\"), "a\\nb\\tc\\\\");
  EXPECT_EQ(log_safe("bell\x07 del\x7f"), "bell\\x07 del\\x7f");
  // The bytes C2 85 are the UTF-8 form of U+0085, a control character, so it is escaped by its
  // code point. The two bytes of é further down are printable and stay.
  EXPECT_EQ(log_safe("c1:\xc2\x85."), "c1:\\u{85}.");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, written here as its
  // three bytes.
  EXPECT_EQ(log_safe("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(log_safe("see /owner-abc"), "see [owner link]");
  EXPECT_EQ(log_safe("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace tovra::host

namespace tovra::host {
namespace {

TEST(Job, KeepsTheLastLinesAndSaysHowManyWent) {
  Job job([] {});
  for (std::size_t i = 0; i < kMaxJobLogLines + 5; ++i) job.log(fmt::format("line {}", i));
  const auto snap = job.snapshot();
  ASSERT_EQ(snap.log.size(), kMaxJobLogLines + 1);
  EXPECT_EQ(snap.log.front(), "(5 earlier lines not kept)");
  EXPECT_EQ(snap.log[1], "line 5");
  EXPECT_EQ(snap.log.back(), fmt::format("line {}", kMaxJobLogLines + 4));
}

TEST(Job, SnapshotsShareTheLogUntilALineComes) {
  Job job([] {});
  job.log("a");
  const auto first = job.snapshot();
  const auto second = job.snapshot();
  // Compares addresses, not contents: both snapshots have to point at the very same list of lines.
  EXPECT_EQ(&first.log.lines(), &second.log.lines()) << "no new line: nothing copied";
  job.log("b");
  const auto third = job.snapshot();
  // The first snapshot still holds the old list, so the new line has to go into a separate one;
  // adding it in place would change a snapshot already handed out.
  EXPECT_NE(&third.log.lines(), &first.log.lines());
  EXPECT_EQ(first.log, std::vector<std::string>{"a"}) << "an earlier snapshot does not change";
  EXPECT_EQ(third.log, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(job.finished());
  job.finish(HostError("x"));
  EXPECT_TRUE(job.finished());
}

}  // namespace
}  // namespace tovra::host
