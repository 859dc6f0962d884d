#include "host/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "proto/text.h"
#include "proto/unique_fd.h"

namespace tovra::host {
namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

bool openssh_cipher_is_set(std::string_view text) {
  const auto begin = text.find(kOpensshBegin);
  if (begin == std::string_view::npos) return false;
  const auto body_start = begin + kOpensshBegin.size();
  const auto end = text.find(kOpensshEnd, body_start);
  if (end == std::string_view::npos) return false;
  const std::string_view body = text.substr(body_start, end - body_start);
  std::vector<unsigned char> bin(body.size());
  size_t len = 0;
  if (sodium_base642bin(bin.data(), bin.size(), body.data(), body.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // magic, then the cipher name as a length-prefixed string.
  if (len < kOpensshMagic.size() + 4) return false;
  if (std::memcmp(bin.data(), kOpensshMagic.data(), kOpensshMagic.size()) != 0) return false;
  const unsigned char* p = bin.data() + kOpensshMagic.size();
  const std::uint32_t n = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  if (n > len - kOpensshMagic.size() - 4) return false;
  const bool encrypted = std::string_view(reinterpret_cast<const char*>(p + 4), n) != "none";
  sodium_memzero(bin.data(), bin.size());
  return encrypted;
}

}  // namespace

HostResult<KeyText> read_key_text(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ChainError(std::strerror(errno));
  std::string text;
  // Reserved up front so that growing never leaves key bytes in freed memory.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && st.st_size < (1 << 24)) {
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      KeyText discard(std::move(text));
      crypto::wipe(buf, sizeof buf);
      return ChainError(std::strerror(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  crypto::wipe(buf, sizeof buf);
  KeyText key(std::move(text));
  crypto::wipe(text.data(), text.capacity());
  if (!text::is_valid_utf8(key.text())) return ChainError("the file isn't UTF-8 text");
  return key;
}

bool key_text_is_encrypted(std::string_view text) {
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) return true;
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) return true;
  return openssh_cipher_is_set(text);
}

}  // namespace tovra::host
