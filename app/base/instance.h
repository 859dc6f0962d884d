#pragma once
// One running copy per data folder. The first copy holds an advisory lock on
// "instance.lock"; a later launch writes its link (or nothing) to "handoff"
// through "handoff.tmp" and one atomic rename, then ends. The running copy
// polls "handoff" from its frame loop, at most twice a second.
//
// Thread: the lock is taken on the main thread at start; the poll runs on the
// interface thread. Nothing here is shared between threads.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "proto/unique_fd.h"

namespace tovra::instance {

inline constexpr const char* kLockFile = "instance.lock";
inline constexpr const char* kHandoffFile = "handoff";
inline constexpr const char* kHandoffTempFile = "handoff.tmp";
inline constexpr std::chrono::nanoseconds kPollInterval{500'000'000};

struct LockOutcome {
  // True when another copy holds the lock and the link was handed to it (or
  // the hand-off failed and was reported): the process ends with status 0.
  bool handed_off = false;
  // The held lock (invalid when running without one); keep it open for the
  // life of the window.
  UniqueFd lock;
  // Warnings of target "tovra::instance" raised before logging exists; the
  // caller logs them once logging is installed (or prints them when it ends).
  std::vector<std::string> warnings;
};

// Takes the single-instance lock of `data_dir`, or hands `link` over to the
// copy that holds it. With the lock, a leftover "handoff" is deleted unread.
// Without a usable lock file or with locking unsupported, the outcome is to
// continue without a lock, with a warning.
LockOutcome take_lock(const std::filesystem::path& data_dir, const std::optional<std::string>& link);

// The running copy's poll state: the data folder and the last poll time,
// which starts as the process's start time.
struct HandoffPoll {
  std::filesystem::path data_dir;
  std::chrono::steady_clock::time_point last_poll;
};

// Once per frame: when at least 0.5 s passed since the last poll, reads and
// deletes "handoff" and returns its text trimmed of white space (possibly
// empty: raise the window only). Missing, unreadable or non-UTF-8 files give
// none and stay for the next poll.
std::optional<std::string> poll_handoff(HandoffPoll& poll,
                                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// "couldn't hand the link to the running copy: {}"
std::string handoff_failed_text(const std::string& error);

}  // namespace tovra::instance
