#pragma once
// Renting a droplet for a community and handing it to the setup over SSH:
// the program's key put on the account, an Ubuntu droplet ordered with a
// host key made here (passed in through cloud-init, so the first login is
// pinned), polling until it runs with a public IPv4 address, the record in
// hosted-servers.json at each stage, then the same setup an own machine
// gets, as root with the program's key. Also the follow-ups after a failure:
// set the droplet up again, or delete it.
//
// Blocking, on a "tovra-setup" worker thread; reports through the Job. The
// token, the request bodies and the host's private key never reach a log;
// the key text is wiped after the order.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/do_client.h"
#include "host/job.h"
#include "host/keys.h"
#include "host/timing.h"

namespace tovra::host::digitalocean {

struct DropletRequest {
  std::string token;
  std::string server_name;  // as typed: the droplet's name comes from it
  std::string region;       // slug
  std::string size;         // slug
  std::string size_text;    // "1 GB" as the wizard shows it; may be empty
  std::string region_text;  // the region's display name; may be empty
  std::optional<std::filesystem::path> restore;
  double price_monthly = 0;
};

// Orders the droplet, waits for it and sets it up; always ends the job once.
// Failures after the order carry the droplet.
void create_server(const DropletRequest& request, const std::filesystem::path& data_dir,
                   const std::filesystem::path& programs_dir, Job job, const Timing& timing = {});

// The setup again on a droplet that exists (pinned to its recorded host key
// when there is one); completes or writes its record. Ends the job once.
void retry_setup(const CreatedDroplet& droplet, std::string_view server_name, const std::filesystem::path& data_dir,
                 const std::filesystem::path& programs_dir, Job job,
                 const std::optional<std::filesystem::path>& restore, const Timing& timing = {});

// Deletes the droplet (already gone counts as done) and then its records.
Result<std::monostate, HostError> delete_server(std::string_view token, std::uint64_t droplet_id,
                                                const std::filesystem::path& data_dir);

// The hand-over: root@address:22 with the program's key, the SSH setup with
// the login retried within timing.droplet_login_window, then the
// reachability check. "The server has no address yet." without an address.
Result<SetupDone, HostError> run_setup(const CreatedDroplet& droplet, std::string_view server_name,
                                       const keys::OwnKey& own_key, const std::optional<std::string>& host_key,
                                       const std::filesystem::path& programs_dir, Job& job,
                                       const std::optional<std::filesystem::path>& restore, const Timing& timing);

// The program's key on the account: added under `key_name`, or, when the
// account refuses it (422) because it holds it already, found by its key
// material whatever its name or comment.
ApiResult<std::uint64_t> ensure_account_key(Client& client, std::string_view public_line, std::string_view key_name);

// POST /v2/droplets with the order body.
ApiResult<Droplet> post_droplet(Client& client, std::string_view name, std::string_view region,
                                std::string_view size, std::uint64_t key_id, std::string_view user_data);

// "tovra-" and a slug of the name, at most 40 characters, never ending in
// "-"; "tovra-server" when nothing of the name is usable.
std::string droplet_name(std::string_view server_name);

// The cloud-init text that installs the host key.
std::string cloud_init(const keys::DropletHostKey& host_key);

// The order's JSON text: backups, image, ipv6, monitoring, name, region,
// size, ssh_keys, user_data.
std::string order_body(std::string_view name, std::string_view region, std::string_view size, std::uint64_t key_id,
                       std::string_view user_data);

}  // namespace tovra::host::digitalocean
