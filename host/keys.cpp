#include "host/keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/openssh_key.h"
#include "proto/read_file.h"
#include "proto/text.h"
#include "proto/unique_fd.h"

namespace tovra::host::keys {
namespace {

namespace fs = std::filesystem;

std::uint32_t random_check_word() {
  std::uint8_t b[4];
  crypto::fill_random(b);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The own key's public line: always with the comment "tovra".
std::optional<std::string> own_public_line(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) return std::nullopt;
  std::string line = fmt::format("{} {} tovra", ssh_key_type_to_char(ssh_key_type(key)), b64);
  ssh_string_free_char(b64);
  return line;
}

ssh::SharedKey import_key(const std::string& text) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) return {};
  return ssh::share_key(key);
}

}  // namespace

HostStatus write_key_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return ChainError(std::strerror(errno)).wrap(fmt::format("writing {}", path.string()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ChainError(std::strerror(errno));
    }
    if (n == 0) return ChainError("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return ChainError(std::strerror(errno));
  return host_ok();
}

HostResult<OwnKey> load_or_create_own_key(const fs::path& data_dir) {
  const fs::path path = data_dir / "ssh" / "tovra_ed25519";
  const std::string reading = fmt::format("reading {}", path.string());

  auto read = read_file_if_exists(path);
  if (!read) return ChainError(read.message());
  ssh::SharedKey key;
  if (read->has_value()) {
    std::string& text = **read;
    const bool utf8 = text::is_valid_utf8(text);
    if (utf8) key = import_key(text);
    crypto::wipe(text.data(), text.capacity());
    if (!utf8) return ChainError("the file isn't UTF-8 text").wrap(reading);
    if (!key) return ChainError("not an OpenSSH private key").wrap(reading);
  } else {
    const keys::Ed25519Pair pair = ed25519_from_seed(crypto::random_secret());
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return ChainError(ec.message()).wrap(fmt::format("creating {}", path.parent_path().string()));
    std::string text = encode_private(pair, "tovra", random_check_word());
    key = import_key(text);
    if (!key) {
      crypto::wipe(text.data(), text.capacity());
      return ChainError("encoding the SSH key");
    }
    auto wrote = write_key_file(path, bytes_of(text));
    crypto::wipe(text.data(), text.capacity());
    if (!wrote) return wrote.error();

    const auto line = own_public_line(key.get());
    if (!line) return ChainError("encoding the SSH key");
    fs::path pub = path;
    pub.replace_extension("pub");
    std::ofstream out(pub, std::ios::binary | std::ios::trunc);
    out << *line << '\n';
    out.close();
    if (!out) return ChainError(std::strerror(errno));
  }
  const auto line = own_public_line(key.get());
  if (!line) return ChainError("encoding the SSH key");
  return OwnKey{*line, path, key};
}

HostResult<DropletHostKey> new_droplet_host_key() {
  const keys::Ed25519Pair pair = ed25519_from_seed(crypto::random_secret());
  std::string text = encode_private(pair, "", random_check_word());
  DropletHostKey out{SecretText(text), public_line(pair.public_key, ""),
                     blob_fingerprint(public_blob(pair.public_key))};
  crypto::wipe(text.data(), text.capacity());
  return out;
}

std::optional<fs::path> default_key_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
    const fs::path candidate = fs::path(home) / ".ssh" / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tovra::host::keys
