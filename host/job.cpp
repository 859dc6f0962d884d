#include "host/job.h"

#include <mutex>

#include "host/host_log.h"

namespace tovra::host {

struct Job::Shared {
  explicit Shared(std::function<void()> r) : repaint(std::move(r)) {}

  const std::function<void()> repaint;
  mutable std::mutex mu;  // guards the fields below; taken alone
  std::vector<JobStep> steps;
  std::vector<std::string> log;
  std::optional<JobResult> result;
  bool stop = false;

  void call_repaint() const {
    if (repaint) repaint();
  }
};

Job::Job(std::function<void()> repaint) : shared_(std::make_shared<Shared>(std::move(repaint))) {}

void Job::step(std::string text) {
  host_log()->info("setup: {}", log_safe(text));
  {
    std::lock_guard lock(shared_->mu);
    for (auto& s : shared_->steps) {
      if (s.state == StepState::Running) s.state = StepState::Done;
    }
    shared_->steps.push_back(JobStep{std::move(text), StepState::Running});
  }
  shared_->call_repaint();
}

void Job::log(std::string line) {
  host_log()->debug("setup log: {}", log_safe(line));
  {
    std::lock_guard lock(shared_->mu);
    shared_->log.push_back(std::move(line));
  }
  shared_->call_repaint();
}

void Job::finish(JobResult result) {
  {
    std::lock_guard lock(shared_->mu);
    const bool failed = std::holds_alternative<HostError>(result);
    for (auto& s : shared_->steps) {
      if (s.state == StepState::Running) s.state = failed ? StepState::Failed : StepState::Done;
    }
    if (failed) {
      host_log()->warn("setup failed: {}", log_safe(std::get<HostError>(result).message));
    } else {
      const auto& done = std::get<SetupDone>(result);
      host_log()->info("setup finished: {} at {}", log_safe(done.name), log_safe(done.host));
    }
    shared_->result = std::move(result);
  }
  shared_->call_repaint();
}

JobSnapshot Job::snapshot() const {
  std::lock_guard lock(shared_->mu);
  return JobSnapshot{shared_->steps, shared_->log, shared_->result, shared_->stop};
}

void Job::request_stop() {
  std::lock_guard lock(shared_->mu);
  shared_->stop = true;
}

bool Job::stop_requested() const {
  std::lock_guard lock(shared_->mu);
  return shared_->stop;
}

}  // namespace tovra::host
