#pragma once
// Reading private-key files as text, and telling from a key's header whether
// it is protected by a passphrase (libssh only says that decoding failed).
#include <filesystem>
#include <string>
#include <string_view>

#include "host/chain_error.h"
#include "proto/crypto/bytes.h"

namespace tovra::host {

// Key text that is wiped from memory when it ends.
class KeyText {
 public:
  KeyText() = default;
  explicit KeyText(std::string text) : text_(std::move(text)) {}
  KeyText(KeyText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  KeyText& operator=(KeyText&&) = delete;
  KeyText(const KeyText&) = delete;
  ~KeyText() { wipe(); }
  const std::string& text() const { return text_; }

 private:
  void wipe() {
    crypto::wipe(text_.data(), text_.capacity());
    text_.clear();
  }
  std::string text_;
};

// The whole file as UTF-8 text. Failures carry the system's reason alone
// ("No such file or directory", "Is a directory"), or "the file isn't UTF-8
// text". Blocking.
HostResult<KeyText> read_key_text(const std::filesystem::path& path);

// True when the private-key text says it is encrypted: an OpenSSH key whose
// cipher isn't "none", a PKCS#8 "ENCRYPTED PRIVATE KEY", or a PEM key with
// "Proc-Type: 4,ENCRYPTED".
bool key_text_is_encrypted(std::string_view text);

}  // namespace tovra::host
