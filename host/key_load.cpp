// ssh::load_key: the key an SshAuth logs in with.
#include <fmt/format.h>

#include "host/key_file.h"
#include "host/ssh_connect.h"

namespace tovra::host::ssh {
namespace {

ConnectFailure bad_key(std::string message) { return ConnectFailure{ConnectFailureKind::BadKey, std::move(message)}; }

}  // namespace

Result<SharedKey, ConnectFailure> load_key(const SshAuth& auth) {
  if (std::holds_alternative<SshAuth::Password>(auth.method)) return SharedKey{};
  if (const auto* k = std::get_if<SshAuth::Key>(&auth.method)) return k->key;

  const auto& file = std::get<SshAuth::KeyFile>(auth.method);
  auto read = read_key_text(file.path);
  if (!read) {
    return bad_key(fmt::format("Couldn't read the key file {}: {}", file.path.string(), read.error().full()));
  }
  const std::string& text = read->text();
  if (text.find("PuTTY-User-Key-File") != std::string::npos) {
    return bad_key(
        "That's a PuTTY key (.ppk). Open it in PuTTYgen and use Conversions > Export OpenSSH key, then pick the "
        "exported file.");
  }
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first != std::string::npos && (text.compare(first, 4, "ssh-") == 0 || text.compare(first, 6, "ecdsa-") == 0)) {
    return bad_key("That's a public key (.pub). Pick the private key file next to it (the one without .pub).");
  }

  const bool encrypted = key_text_is_encrypted(text);
  const char* passphrase =
      file.passphrase && !file.passphrase->empty() ? file.passphrase->reveal().c_str() : nullptr;
  if (encrypted && passphrase == nullptr) {
    // Asked before decoding, so no reader can fall back to asking on a terminal.
    return bad_key("This key is protected by a passphrase. Type it in the passphrase box.");
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), passphrase, nullptr, nullptr, &key) == SSH_OK && key != nullptr) {
    return share_key(key);
  }
  if (encrypted) return bad_key("The passphrase for this key isn't right.");
  return bad_key(fmt::format("Couldn't use the key file {}: {}", file.path.string(),
                             "it isn't a private key in a form Tovra reads (OpenSSH, PEM or PKCS#8)"));
}

}  // namespace tovra::host::ssh
