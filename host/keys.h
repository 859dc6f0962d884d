#pragma once
// The program's SSH keys: its own Ed25519 key in the data folder (logs in to
// droplets it creates), a fresh host key per droplet (so the first
// connection can be pinned), and the user's usual key file as a default.
//
// Blocking file work; call on a worker thread. Nothing is remembered between
// calls and no lock guards the key files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "host/chain_error.h"
#include "host/secret_text.h"
#include "host/ssh_session.h"

namespace tovra::host::keys {

struct OwnKey {
  std::string public_line;  // "ssh-ed25519 <Base64> tovra"
  std::filesystem::path path;  // the private key file
  ssh::SharedKey key;
};

struct DropletHostKey {
  SecretText private_key;  // OpenSSH private-key text, no comment, LF endings
  std::string public_line;  // "ssh-ed25519 <Base64>"
  std::string fingerprint;  // "SHA256:" + 43 characters
};

// Loads <data>/ssh/tovra_ed25519, or makes it (mode 0600) with
// tovra_ed25519.pub beside it when it doesn't exist. An existing file is
// never replaced. Failures: "reading {path}" (unreadable, not UTF-8, not a
// key), "creating {folder}", "encoding the SSH key", "writing {path}", or
// the system's error alone for the .pub file.
HostResult<OwnKey> load_or_create_own_key(const std::filesystem::path& data_dir);

// A new Ed25519 host key; nothing is written to disk.
HostResult<DropletHostKey> new_droplet_host_key();

// The first regular file of id_ed25519, id_ecdsa, id_rsa in HOME/.ssh (else
// USERPROFILE/.ssh); none when neither is set or none exists.
std::optional<std::filesystem::path> default_key_path();

// Writes the bytes, creating the file with mode 0600 (an existing file keeps
// its mode) and truncating it. Failures: "writing {path}" over the system
// error when opening; the system error alone when writing.
HostStatus write_key_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tovra::host::keys
