#pragma once
// Where the user was when an update restarted the client: "resume.json" in
// the data folder, written just before installing and read (and deleted)
// once at the next start. A fresh record (under 600 s old) selects the same
// server and rejoins the same voice channel once that server is connected.
//
// Every failure (unwritable folder, unreadable file, bad JSON, a stale time)
// silently means no resume.
//
// Thread: the interface thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::update {

inline constexpr std::string_view kResumeFile = "resume.json";
// A record older than this at the next start is ignored.
inline constexpr std::uint64_t kResumeValidSeconds = 600;

struct Resume {
  std::string server_key;
  std::optional<std::int64_t> channel_id;  // the voice channel, none: only the server
  std::uint64_t saved_at = 0;              // Unix seconds

  bool operator==(const Resume&) const = default;
};

// Unix time in whole seconds; 0 while the clock reads before 1970.
std::uint64_t unix_now();

// The file's bytes: {"server_key":"…","channel_id":7,"saved_at":…}, compact,
// with null for no channel.
std::string resume_json(const Resume& r);

// Writes the record in place (created or truncated); failures are ignored.
void write_resume(const std::filesystem::path& data_dir, std::string_view server_key,
                  std::optional<std::int64_t> channel_id, std::uint64_t now = unix_now());

// Reads and deletes the file; the record when it parses and is less than
// 600 s old at `now` (a time stamp in the future counts as 0 s old).
std::optional<Resume> read_resume(const std::filesystem::path& data_dir, std::uint64_t now = unix_now());

}  // namespace tovra::update
