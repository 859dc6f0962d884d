#pragma once
// Setting a community server up on a Linux machine over SSH: log in (with
// retries while a new machine starts), look around, settle how to become
// root, upload the server program, the install script and an optional
// restore archive into a fresh temporary folder, run the script as root,
// follow its lines, clean up; then probe the new server, record it in
// hosted-servers.json and end the job.
//
// Blocking, on a setup worker thread ("tovra-setup"); the SSH work runs
// strictly one step after another on one session. The job's stop flag is
// read before each login retry and after the sudo checks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/job.h"
#include "host/program_needs.h"
#include "host/secret_text.h"
#include "host/ssh_exec.h"
#include "host/ssh_session.h"
#include "host/timing.h"
#include "proto/result.h"

namespace tovra::host::install {

struct InstallOptions {
  std::string name;         // for a new community as typed; may be empty
  std::string public_host;  // what friends connect to; empty: the script detects it
  std::filesystem::path programs_dir;               // server_programs_dir()
  std::optional<std::filesystem::path> restore_from;  // a local backup folder
  // How long logins are retried while the machine starts; none: no retries.
  std::optional<std::chrono::milliseconds> retry_window;
  std::uint16_t port = 7766;  // the community server's UDP port
  Timing timing;
};

struct InstallReport {
  std::string name;
  std::string owner_link;  // one-time owner link; a secret, never logged or recorded
  std::string invite_link;
  std::vector<std::string> warnings;
  std::string host_key;  // SSH host-key fingerprint seen at login; empty when none
};

// How the install command becomes root.
struct SudoMode {
  struct Root {};        // logged in as root: the command runs as it is
  struct NoPassword {};  // "sudo -n "
  struct Password {      // "sudo -S -p '' ", the password and a newline as input
    SecretText password;
  };
  std::variant<Root, NoPassword, Password> mode;
};

// What the script's lines told, all empty at the start.
struct ScriptCapture {
  std::vector<std::string> warnings;
  std::optional<std::string> error;  // the last "ERROR: " text
  std::optional<std::string> owner_link;
  std::optional<std::string> invite_link;
  std::optional<std::string> name;
};

// The own-server road, whole: pins the host key recorded for this host and
// SSH port (provider "ssh") when the target has none and data_dir is given,
// runs connect_with_retry, then check_reachable; on success upserts the
// server into data_dir's hosted-servers.json (a failure there is ignored; the
// owner link is never recorded). Always ends the job with Job::finish once.
void start_install(ssh::SshTarget target, InstallOptions options, Job job,
                   const std::optional<std::filesystem::path>& data_dir);

// Logs in (retrying Unreachable within retry_window and Refused within the
// smaller of retry_window and timing.refused_cap, timing.retry_pause apart,
// unless the job's stop flag is set), logs "Server key: {}", runs
// run_install and disconnects. The report carries the session's host key.
// Failures: connect_advice of the last login failure, or run_install's.
Result<InstallReport, HostError> connect_with_retry(const ssh::SshTarget& target, const InstallOptions& options,
                                                    Job& job);

// Everything done on the machine once logged in (see install.cpp for each
// step and its failure sentences). The report has no host_key.
Result<InstallReport, HostError> run_install(ssh::SshSession& session, const ssh::SshTarget& target,
                                             const InstallOptions& options, Job& job);

// The last step of every successful setup: "Checking that friends can reach
// it", the probe of the owner link (timing's attempts, timeout and pause),
// a log line "Couldn't reach the server over UDP: {}" when it failed. Never
// fails; builds the SetupDone (reachable = the probe succeeded). Runs its own
// runtime: call it outside any asynchronous task.
SetupDone check_reachable(const InstallOptions& options, InstallReport report, std::optional<CreatedDroplet> droplet,
                          Job& job);

// One output line of the script ("==> " step, "WARNING: ", "ERROR: ",
// "TOVRA_OWNER_LINK=", "TOVRA_INVITE_LINK=", "TOVRA_NAME=", other "TOVRA_"
// lines ignored, anything else logged).
void parse_script_line(ScriptCapture& capture, Job& job, std::string_view line);

// --- the pieces of run_install, pure ---

// The one line of shell that looks around on the machine.
extern const char* const kLookAroundCommand;

struct LookAround {
  std::string processor;
  bool root = false;
  std::string system;  // PRETTY_NAME, or the kernel's name
  bool has_systemd = false;
  bool has_sudo = false;
};

// Reads the look-around output. Fewer than 5 lines: "couldn't look around on
// the server: {stdout}{stderr}" (each trimmed).
Result<LookAround, HostError> read_look_around(std::string_view stdout_text, std::string_view stderr_text);

// Asks the machine for its C library: "glibc 2.36" from getconf, else the
// first two lines of `ldd --version` ("ldd (Ubuntu GLIBC 2.35-0ubuntu3) 2.35",
// "musl libc (x86_64)" and "Version 1.2.4").
extern const char* const kCLibraryCommand;

struct HostCLibrary {
  std::string name;                         // "glibc", "musl"
  std::optional<CLibraryVersion> version;   // none when not given
  std::string version_text;                 // as the machine wrote it: "1.2.4"
  std::string text() const;                 // "glibc 2.31", "musl 1.2.4"
};

// The answer to kCLibraryCommand; none when it names no C library this
// code knows (the install script's own test run of the program then
// decides).
std::optional<HostCLibrary> read_c_library(std::string_view stdout_text);

// Whether a program that needs `need` (glibc_needed) runs on a machine with
// `processor` and `host`: none when it does or when either is unknown;
// otherwise "This server runs {processor} with C library {host}; Tovra's
// server program needs glibc {need} or newer." with advice.
std::optional<HostError> check_c_library(std::string_view processor, const std::optional<HostCLibrary>& host,
                                         const std::optional<CLibraryVersion>& need);

// The temporary folder mktemp made: accepted only for exit status 0 and one
// line "/tmp/tovra-setup." followed by six or more letters or digits, since
// it is later removed with rm -rf. Otherwise "Couldn't make a temporary
// folder on the server: {stderr}".
Result<std::string, HostError> read_temp_folder(const ssh::CommandOutput& mktemp);

// "6.0" for 6,291,456 bytes: mebibytes with one decimal.
std::string megabytes(std::uint64_t bytes);

// The install command, every argument quoted; " --name" only for a name
// that is not blank (trimmed), " --restore" with the archive's path; then
// the sudo prefix.
std::string install_command(std::string_view folder, std::string_view public_host, std::uint16_t port,
                            std::string_view name, bool restore, const SudoMode& sudo);

}  // namespace tovra::host::install
