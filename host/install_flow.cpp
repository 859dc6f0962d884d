// The setup around the work on the machine: logging in with retries, the
// reachability check that ends every successful setup, and the own-server
// road from the pinned host key to the saved record.
#include <fmt/format.h>

#include <thread>

#include "host/hosted_servers.h"
#include "host/install.h"
#include "host/probe.h"
#include "host/ssh_connect.h"

namespace tovra::host::install {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a failed login is tried again, by its kind and the time since the
// first attempt.
bool try_again(const ssh::ConnectFailure& failure, const InstallOptions& options, Clock::duration elapsed) {
  if (!options.retry_window) return false;
  switch (failure.kind) {
    case ssh::ConnectFailureKind::Unreachable:
      return elapsed < *options.retry_window;
    case ssh::ConnectFailureKind::Refused:
      return elapsed < std::min(*options.retry_window, options.timing.refused_cap);
    default:
      return false;
  }
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// The host key recorded by an earlier setup of this host and SSH port.
std::optional<std::string> recorded_host_key(const std::filesystem::path& data_dir, const ssh::SshTarget& target) {
  for (const auto& s : HostedServer::load_all(data_dir)) {
    if (s.provider == "ssh" && s.host == target.host && s.ssh_port == target.port) {
      if (s.host_key && !s.host_key->empty()) return s.host_key;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<InstallReport, HostError> connect_with_retry(const ssh::SshTarget& target, const InstallOptions& options,
                                                    Job& job) {
  job.step(fmt::format("Connecting to {}", target.host));
  const auto started = Clock::now();
  bool said = false;
  for (;;) {
    auto connected = ssh::connect(target, options.timing.connect);
    if (connected) {
      ssh::SshSession session = std::move(connected).value();
      if (!session.host_key.empty()) job.log(fmt::format("Server key: {}", session.host_key));
      auto outcome = run_install(session, target, options, job);
      if (outcome) outcome->host_key = session.host_key;
      // The session disconnects (by application) as it goes here.
      return outcome;
    }
    const ssh::ConnectFailure failure = connected.error();
    if (!try_again(failure, options, Clock::now() - started) || job.stop_requested()) {
      return ssh::connect_advice(failure, target);
    }
    if (!said) {
      job.log_str("The server is still starting up; trying again…");
      said = true;
    }
    std::this_thread::sleep_for(options.timing.retry_pause);
  }
}

SetupDone check_reachable(const InstallOptions& options, InstallReport report, std::optional<CreatedDroplet> droplet,
                          Job& job) {
  job.step_str("Checking that friends can reach it");
  const Timing& t = options.timing;
  const auto probed = probe::probe_link(report.owner_link, t.probe_attempts, t.probe_timeout, t.probe_pause);
  if (!probed) job.log(fmt::format("Couldn't reach the server over UDP: {}", probed.error().full()));
  SetupDone done;
  done.name = std::move(report.name);
  done.host = options.public_host;
  done.owner_link = std::move(report.owner_link);
  done.invite_link = std::move(report.invite_link);
  done.warnings = std::move(report.warnings);
  done.host_key = std::move(report.host_key);
  done.droplet = std::move(droplet);
  done.port = options.port;
  done.reachable = probed.ok();
  return done;
}

void start_install(ssh::SshTarget target, InstallOptions options, Job job,
                   const std::optional<std::filesystem::path>& data_dir) {
  if (!target.host_key && data_dir) target.host_key = recorded_host_key(*data_dir, target);
  auto outcome = connect_with_retry(target, options, job);
  if (!outcome) {
    job.finish(outcome.error());
    return;
  }
  SetupDone done = check_reachable(options, std::move(outcome).value(), std::nullopt, job);
  if (data_dir) {
    HostedServer record;
    record.name = done.name;
    record.host = options.public_host;
    record.port = options.port;
    record.provider = "ssh";
    record.ssh_user = target.user;
    record.ssh_port = target.port;
    record.invite_link = done.invite_link;
    if (!done.host_key.empty()) record.host_key = done.host_key;
    record.created_ms = now_ms();
    record.installed = true;
    // A record that can't be written costs only the pin of a later setup.
    (void)HostedServer::upsert(*data_dir, record);
  }
  job.finish(std::move(done));
}

}  // namespace tovra::host::install
