#pragma once
// The servers the client set up for its user, kept in "hosted-servers.json"
// in the client's data folder: a later setup of the same machine pins the SSH
// host key accepted the first time, a droplet whose setup failed can be set
// up again or deleted by its id, and a new record replaces the old one of the
// same server. Read whole and written whole on every change; nothing is kept
// in memory.
//
// Reading is strict: every key may be absent, but a repeated key, a value of
// the wrong type, a number out of range or anything after the top-level
// object makes the file damaged. A damaged file is never written over: it
// stays byte for byte, so that records a person can still read are not lost.
//
// Blocking file I/O; any thread. One process-wide mutex serialises every
// read-change-write (upsert, remove_droplet, save_all).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/chain_error.h"

namespace tovra::host {

inline constexpr const char* kHostedServersFile = "hosted-servers.json";

struct HostedServer {
  std::string name;      // the community's name
  std::string host;      // host name or address of the machine
  std::uint16_t port = 0;  // the server's UDP port
  std::string provider;  // "ssh" or "digitalocean"
  std::string ssh_user;
  std::uint16_t ssh_port = 0;
  std::optional<std::uint64_t> droplet_id;
  std::optional<std::string> region;  // droplet region slug
  std::optional<std::string> size;    // droplet size slug
  std::optional<std::string> invite_link;
  std::optional<std::string> host_key;  // SSH host-key fingerprint accepted at setup
  std::int64_t created_ms = 0;          // Unix time in milliseconds
  bool installed = false;               // the setup on the machine finished

  bool operator==(const HostedServer&) const = default;

  // The records of `folder`, in file order. Never fails: a missing,
  // unreadable or damaged file gives an empty list.
  static std::vector<HostedServer> load_all(const std::filesystem::path& folder);

  // Replaces the first record that matches `record` (same droplet id; or,
  // for a record with a host, same host and port where the other has no
  // droplet id or `record` has none), or appends it; then saves. Failures:
  // an unreadable or damaged file (left unchanged), or save_all's.
  static HostStatus upsert(const std::filesystem::path& folder, const HostedServer& record);

  // Drops every record with this droplet id and saves, even when none had
  // it. Failures as upsert's.
  static HostStatus remove_droplet(const std::filesystem::path& folder, std::uint64_t droplet_id);

  // Writes the whole list (creating the folder): "hosted-servers.tmp",
  // synced, then renamed over the file. Failures: "creating {folder}",
  // "writing {tmp}" or "writing {file}", each over the system's text; the old
  // file is unchanged then.
  static HostStatus save_all(const std::filesystem::path& folder, const std::vector<HostedServer>& servers);
};

// The top level of the file.
struct Records {
  std::vector<HostedServer> servers;  // in the order first recorded
};

namespace hosted {

// The file's text for `records`: two-space indent, every record's 13 keys in
// order (absent values as null), "servers": [] for none, no final newline.
std::string format(const Records& records);

// Reads the file's text strictly (see above). The failure is the JSON
// reader's fault with its line and column.
HostResult<Records> parse(std::string_view text);

}  // namespace hosted
}  // namespace tovra::host
