#pragma once
// The hosting job that a setup worker ("tovra-setup") and the wizard share:
// visible steps, log lines, the final result and the user's stop request.
// Plus the two results a setup ends with, SetupDone and HostError.
//
// Threads: any. One mutex guards the state; it is held only to copy or
// append, never while waiting or calling the repaint callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovra::host {

// A droplet ordered for a setup: the wizard retries the setup on it or
// deletes it.
struct CreatedDroplet {
  std::string name;
  std::string region;  // slug
  std::string size;    // slug
  std::optional<std::string> address;  // public IPv4, once known
  std::uint64_t id = 0;
};

// The result of a setup that ran to its end.
struct SetupDone {
  std::string name;         // the community's name
  std::string host;         // the public host the links carry
  std::string owner_link;   // makes its user the owner; a secret
  std::string invite_link;  // for friends
  std::vector<std::string> warnings;
  std::string host_key;     // SSH host-key fingerprint seen; empty when none
  std::optional<CreatedDroplet> droplet;
  std::uint16_t port = 0;   // the server's UDP port
  bool reachable = false;   // the reachability probe succeeded
};

// A failure shown to the user: a whole sentence, an optional sentence of
// advice, and the droplet when one was created and its setup failed.
struct HostError {
  explicit HostError(std::string_view message_text) : message(message_text) {}

  // The same error with its advice replaced.
  HostError with_advice(std::string_view advice_text) && {
    advice = std::string(advice_text);
    return std::move(*this);
  }

  std::string message;
  std::optional<std::string> advice;
  std::optional<CreatedDroplet> droplet;
};

using JobResult = std::variant<SetupDone, HostError>;

enum class StepState { Running = 0, Done = 1, Failed = 2 };

struct JobStep {
  std::string text;
  StepState state = StepState::Running;
};

// A job keeps its last kMaxJobLogLines log lines; older ones are dropped
// and counted.
inline constexpr std::size_t kMaxJobLogLines = 2000;

// The log as a snapshot sees it: an immutable list shared by every snapshot
// taken while no line came, so a frame that draws it copies nothing. After
// lines were dropped, the first line says how many.
class JobLog {
 public:
  using Lines = std::vector<std::string>;
  using value_type = std::string;
  using const_iterator = Lines::const_iterator;
  using iterator = const_iterator;

  JobLog() : lines_(no_lines()) {}
  explicit JobLog(std::shared_ptr<const Lines> lines) : lines_(lines ? std::move(lines) : no_lines()) {}

  const Lines& lines() const { return *lines_; }
  operator const Lines&() const { return *lines_; }
  const_iterator begin() const { return lines_->begin(); }
  const_iterator end() const { return lines_->end(); }
  std::size_t size() const { return lines_->size(); }
  bool empty() const { return lines_->empty(); }
  const std::string& front() const { return lines_->front(); }
  const std::string& back() const { return lines_->back(); }
  const std::string& operator[](std::size_t i) const { return (*lines_)[i]; }
  friend bool operator==(const JobLog& a, const Lines& b) { return a.lines() == b; }

 private:
  static std::shared_ptr<const Lines> no_lines() {
    static const auto none = std::make_shared<const Lines>();
    return none;
  }
  std::shared_ptr<const Lines> lines_;
};

// The first line of a log that dropped `n` lines.
std::string dropped_lines_note(std::uint64_t n);

// Copies taken in one moment (the log shared, see JobLog).
struct JobSnapshot {
  std::vector<JobStep> steps;
  JobLog log;
  std::optional<JobResult> result;
  bool stop = false;
};

// A cheap handle; copies share one state, freed with the last copy.
// Every reporting call logs to the target "tovra_host" (texts escaped, owner
// links hidden; the in-memory log keeps them whole) and then calls the
// repaint callback once, after the mutex is released.
class Job {
 public:
  explicit Job(std::function<void()> repaint);

  // Starts a new visible step; every running step becomes Done.
  void step(std::string text);
  void step_str(std::string_view text) { step(std::string(text)); }
  // Appends one log line; past kMaxJobLogLines the oldest goes.
  void log(std::string line);
  void log_str(std::string_view line) { log(std::string(line)); }
  // Ends the job: running steps become Failed for a HostError, Done for a
  // SetupDone. A second call replaces the stored result.
  void finish(JobResult result);

  JobSnapshot snapshot() const;
  // Whether a result is stored (no copy of anything).
  bool finished() const;

  // The interface's stop request; the worker reads it at its waiting points.
  void request_stop();
  bool stop_requested() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovra::host
