#include "server/start/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/start/sys_files.h"

namespace tovra::lib {

Result<ServerIdentity> load_or_create_identity(const std::filesystem::path& data_dir) {
  const auto cert_path = data_dir / kCertFile;
  const auto key_path = data_dir / kKeyFile;

  struct stat st {};
  if (::stat(cert_path.c_str(), &st) == 0 && ::stat(key_path.c_str(), &st) == 0) {
    auto cert = sys::read_file(cert_path);
    if (!cert) return cert.error();
    auto key = sys::read_file(key_path);
    if (!key) return key.error();
    return quic::identity_from_der(std::move(*cert), std::move(*key));
  }

  auto made = quic::generate_identity();
  if (!made) return made.error();

  const auto cert_tmp = sys::temp_name(cert_path);
  const auto key_tmp = sys::temp_name(key_path);
  if (auto s = sys::write_new_file(cert_tmp, made->certificate_der, 0666); !s) return s.error();
  if (auto s = sys::write_new_file(key_tmp, made->private_key_der, 0600); !s) {
    ::unlink(cert_tmp.c_str());
    return s.error();
  }
  // The old key goes first: between the two renames the folder then holds
  // a certificate without a key, which the next opening replaces, rather
  // than a new certificate beside the old key, which would never serve.
  if (::unlink(key_path.c_str()) != 0 && errno != ENOENT) {
    Error e = sys::errno_error();
    ::unlink(cert_tmp.c_str());
    ::unlink(key_tmp.c_str());
    return e;
  }
  if (::rename(cert_tmp.c_str(), cert_path.c_str()) != 0) {
    Error e = sys::errno_error();
    ::unlink(cert_tmp.c_str());
    ::unlink(key_tmp.c_str());
    return e;
  }
  if (::rename(key_tmp.c_str(), key_path.c_str()) != 0) {
    Error e = sys::errno_error();
    ::unlink(key_tmp.c_str());
    return e;
  }
  sys::sync_dir(data_dir);
  ::chmod(key_path.c_str(), 0600);  // best effort; the file was made 0600
  return made;
}

}  // namespace tovra::lib
