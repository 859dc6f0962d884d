#include "app/update/update_install.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "proto/crypto/digest.h"
#include "proto/text.h"

extern char** environ;

namespace tovra::update {
namespace fs = std::filesystem;
namespace {

std::string system_error_text(int err) { return std::system_category().message(err); }

// Starts `argv[0]` found on PATH with `argv` and this environment.
Result<pid_t> spawn(const std::vector<std::string>& args, bool own_session) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own, so the relaunch outlives us and our terminal.
  if (own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return make_error(system_error_text(rc));
  return pid;
}

// The exit status when the child ended normally; none for a signal.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// Each byte that starts no valid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (i + len <= s.size() && text::is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> own_exe() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  std::string s = utf8_lossy(p.string());
  constexpr std::string_view kDeleted = " (deleted)";
  while (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
}

Result<void> install(const fs::path& package, std::string_view sha256, const InstallOptions& options) {
  // apt-get reads a bare name as a package name, so the path is absolute,
  // and canonical so nothing in it can be read another way.
  std::error_code ec;
  const fs::path path = fs::canonical(package, ec);
  if (ec) return make_error(std::string(kChangedOnDisk));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return make_error(std::string(kChangedOnDisk));
  if (crypto::digest_hex(crypto::ByteView(bytes)) != sha256) return make_error(std::string(kChangedOnDisk));

  std::vector<std::string> command = options.install_command;
  command.push_back(path.string());
  auto pkexec = spawn(command, false);
  if (!pkexec) return make_error(std::string(kNoPkexec) + pkexec.message());
  if (wait_for(*pkexec) != 0) return make_error(std::string(kNotInstalled));

  const std::string program = options.own_exe().value_or(std::string(kFallbackProgram));
  auto shell = spawn({"sh", "-c", std::string(kRelaunchScript), program}, true);
  if (!shell) return make_error(std::string(kNoRelaunch) + shell.message());
  return {};
}

}  // namespace tovra::update
