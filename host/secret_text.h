#pragma once
// Text the user typed as a secret (passwords, passphrases). Every copy is
// overwritten with zeros when it ends or is replaced, so the bytes don't
// linger in freed memory. Never log or format it.
#include <string>
#include <string_view>

#include "proto/crypto/bytes.h"

namespace tovra::host {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      clear();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      clear();
      text_ = std::move(other.text_);
      other.clear();
    }
    return *this;
  }
  ~SecretText() { clear(); }

  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  // Wipes the whole buffer: a moved-from short string keeps its old bytes
  // in the inline buffer even though its length is zero.
  void clear() {
    crypto::wipe(text_.data(), text_.capacity());
    text_.clear();
  }
  std::string text_;
};

}  // namespace tovra::host
