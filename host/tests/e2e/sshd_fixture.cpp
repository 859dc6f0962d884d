/*
 * Runs a real sshd as a child process and builds the client targets that log in to it. The
 * constructor puts a host key and a config into a temporary directory, forks the server and blocks
 * until the server's log says it is listening; the destructor terminates and reaps it. The log
 * file links the two processes: the child's stderr goes there, and the readiness wait reads it
 * back through log(). Both target builders fill in kSshdPort, so a server on another port needs
 * its target's port changed.
 */
#include "sshd_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tovra::host::e2e {

namespace fs = std::filesystem;

// Appends, so keys authorized earlier stay valid. The config turns StrictModes off, so sshd
// doesn't mind who owns the file or its folder.
void authorize(const std::string& user, const std::string& public_line) {
  const fs::path ssh_dir = fs::path("/home") / user / ".ssh";
  fs::create_directories(ssh_dir);
  std::ofstream(ssh_dir / "authorized_keys", std::ios::app) << public_line << "\n";
}

Sshd::Sshd(SshdLogin login, std::uint16_t port, const std::optional<fs::path>& host_key) : dir_(temp_dir()) {
  const fs::path key = dir_ / "host_ed25519";
  if (host_key) {
    fs::copy_file(*host_key, key);
    // OpenSSH refuses a private key that others can read, so the mode must be set before
    // ssh-keygen and sshd open the copy.
    fs::permissions(key, fs::perms(0600));
    sh("ssh-keygen -y -f " + key.string() + " > " + key.string() + ".pub");
  } else {
    sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string());
  }
  const bool password = login == SshdLogin::Password;
  // Password gives yes to both, KeyboardInteractive gives no and yes, PublicKey gives no to both.
  const bool kbdint = login != SshdLogin::PublicKey;
  std::ofstream cfg(dir_ / "sshd_config");
  cfg << "Port " << port << "\n"
      << "ListenAddress 127.0.0.1\n"
      << "HostKey " << key.string() << "\n"
      << "PidFile none\n"
      << "UsePAM yes\n"
      << "PasswordAuthentication " << (password ? "yes" : "no") << "\n"
      << "KbdInteractiveAuthentication " << (kbdint ? "yes" : "no") << "\n"
      << "PubkeyAuthentication " << (login != SshdLogin::KeyboardInteractive ? "yes" : "no") << "\n"
      << "PermitRootLogin yes\n"
      << "StrictModes no\n"
      << "UseDNS no\n"
      << "LogLevel DEBUG2\n";
  // Flushes the config to disk before the fork; the child would otherwise read an incomplete file.
  cfg.close();

  const fs::path log_path = dir_ / "sshd.log";
  pid_ = ::fork();
  if (pid_ == 0) {
    FILE* f = std::freopen(log_path.c_str(), "w", stderr);
    (void)f;
    const std::string cfg_path = (dir_ / "sshd_config").string();
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", cfg_path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log().find("Server listening") == std::string::npos) {
    // On timeout the constructor records a failure and returns with pid_ set, so the destructor
    // still ends the child.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "sshd didn't start:\n" << log();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Sshd::~Sshd() {
  // pid_ is -1 if the fork failed, and kill(-1) would signal every process the test may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

namespace {
// Lists the children forked by the process's main thread, whose task id equals the pid. A process
// that is gone gives an empty list.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/children", pid, pid));
  std::vector<pid_t> out;
  pid_t child = 0;
  while (in >> child) out.push_back(child);
  return out;
}
}  // namespace

void Sshd::freeze_sessions() const {
  // A logged-in session's network process may still be forking off when we
  // first look, so stop what is there until two looks 100 ms apart agree.
  std::set<pid_t> stopped;
  for (int round = 0; round < 50; ++round) {
    const std::size_t before = stopped.size();
    std::vector<pid_t> todo = children_of(pid_);
    while (!todo.empty()) {
      const pid_t p = todo.back();
      todo.pop_back();
      // Each process is signalled once, but its children are listed again every round to catch
      // late forks. The listening sshd itself is never stopped.
      if (stopped.insert(p).second) ::kill(p, SIGSTOP);
      for (pid_t c : children_of(p)) todo.push_back(c);
    }
    // Round 0 can't end the loop: with no session process yet, 0 == 0 would look settled at once.
    if (round > 0 && stopped.size() == before) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string Sshd::fingerprint() const {
  std::istringstream in(sh("ssh-keygen -lf " + (dir_ / "host_ed25519.pub").string()));
  // ssh-keygen -l prints the key size first and the fingerprint second.
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

std::string Sshd::public_line() const {
  std::istringstream in(sh("cat " + (dir_ / "host_ed25519.pub").string()));
  std::string type, b64;
  in >> type >> b64;
  return type + " " + b64;
}

std::string Sshd::log() const { return read_all(dir_ / "sshd.log"); }

SshTarget password_target(const std::string& user, const std::string& password) {
  SshTarget t;
  t.host = "127.0.0.1";
  t.user = user;
  t.port = kSshdPort;
  t.auth = SshAuth{SshAuth::Password{SecretText(password)}};
  return t;
}

SshTarget key_file_target(const std::string& user, const fs::path& key, const std::string& passphrase) {
  SshTarget t;
  t.host = "127.0.0.1";
  t.user = user;
  t.port = kSshdPort;
  SshAuth::KeyFile file{key, std::nullopt};
  // An empty passphrase means none: the field stays nullopt instead of holding an empty secret.
  if (!passphrase.empty()) file.passphrase = SecretText(passphrase);
  t.auth = SshAuth{std::move(file)};
  return t;
}

}  // namespace tovra::host::e2e
