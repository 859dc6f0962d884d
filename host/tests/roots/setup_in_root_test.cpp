// The setup over SSH onto a hosting machine that is a minimal Debian trixie
// root (debootstrap's minbase plus OpenSSH's server, none of the server's
// libraries), inside the hosting tests' sandbox: its sshd runs chrooted in a
// throw-away layer over the cached root, the service starts through the
// usual stand-ins inside it, the program uploaded is the shipped one
// (vps/tovra-server-linux-x86_64), and the bot then joins with the owner
// link over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/install.h"
#include "host/tests/e2e/service_stand_ins.h"
#include "host/tests/e2e/sshd_fixture.h"
#include "host/tests/test_files.h"

namespace tovra::host::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_files::write_file;

constexpr const char* kRoot = "/run/trixie-host/root";

bool required() {
  const char* r = std::getenv("TOVRA_E2E_REQUIRED");
  return r != nullptr && std::string(r) == "1";
}

class SetupInRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path cached = fs::path(TOVRA_TEST_ROOTS) / "trixie-amd64-sshd";
    if (!fs::exists(cached / ".tovra-root-complete")) {
      if (required()) FAIL() << "no root " << cached << " (host/tests/programs/test-roots makes it)";
      GTEST_SKIP() << "no root " << cached << " (host/tests/programs/test-roots makes it)";
    }
    programs_ = TOVRA_VPS_BUILT;
    ASSERT_TRUE(fs::is_regular_file(programs_ / "tovra-server-linux-x86_64")) << programs_;
    const std::string r = kRoot;
    sh("mkdir -p /run/trixie-host/upper /run/trixie-host/work " + r +
       " && mount -t overlay overlay -o lowerdir=" + cached.string() +
       ",upperdir=/run/trixie-host/upper,workdir=/run/trixie-host/work " + r + " && mount -t proc proc " + r +
       "/proc && mount --rbind /dev " + r + "/dev && mount -t tmpfs -o mode=1777 tmpfs " + r +
       "/tmp && mount -t tmpfs -o mode=0755 tmpfs " + r + "/run");
    // The machine lacks libraries the dynamically linked server needs (it
    // happens to have SQLite), or the test would show nothing.
    const std::string libs =
        sh("find " + r + "/usr/lib " + r + "/lib -name 'libicuuc.so*' -o -name 'libgnutls.so*' -o "
           " -name 'libsodium.so*' -o -name 'libspdlog.so*' -o -name 'libfmt.so*' 2>/dev/null || true");
    ASSERT_EQ(libs, "");

    // systemd as the setup and the script check it, and the service stand-ins.
    for (const char* d : {"/run/systemd/system", "/run/sshd", "/run/shim", "/usr/local/sbin", "/root/.ssh"}) {
      fs::create_directories(r + d);
    }
    fs::permissions(r + "/run/shim", fs::perms(01777));
    const fs::path shims = fs::path(TOVRA_SOURCE_DIR) / "host/tests/e2e/shims";
    put(shims / "systemctl-service", r + "/usr/local/sbin/systemctl", 0755);
    put(shims / "journalctl", r + "/usr/local/sbin/journalctl", 0755);
    put(shims / "tovra-unit-launch", r + "/usr/local/sbin/tovra-unit-launch", 0755);
    put(TOVRA_UNIT_SECCOMP, r + "/usr/local/sbin/tovra-unit-seccomp", 0755);

    key_ = temp_dir() / "id_ed25519";
    sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key_.string());
    write_file(r + "/root/.ssh/authorized_keys", read_all(key_.string() + ".pub"), 0600);
    sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + r + "/etc/ssh/tovra_host_key");
    write_file(r + "/etc/ssh/tovra_sshd_config",
               "Port 2222\nListenAddress 127.0.0.1\nHostKey /etc/ssh/tovra_host_key\nPermitRootLogin prohibit-password\n"
               "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nPidFile none\n");
    sh("chroot " + r + " /usr/sbin/sshd -D -e -f /etc/ssh/tovra_sshd_config >/run/trixie-host/sshd.log 2>&1 &");
    const auto listening_by = std::chrono::steady_clock::now() + 60s;
    while (read_all("/run/trixie-host/sshd.log").find("Server listening") == std::string::npos &&
           std::chrono::steady_clock::now() < listening_by) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(read_all("/run/trixie-host/sshd.log").find("Server listening"), std::string::npos)
        << read_all("/run/trixie-host/sshd.log");
  }

  fs::path programs_, key_;
};

TEST_F(SetupInRoot, InstallsTheShippedProgramAndTheOwnerJoins) {
  install::InstallOptions o;
  o.name = "Trixie Club";
  o.public_host = "127.0.0.1";
  o.programs_dir = programs_;
  o.timing.probe_pause = 200ms;
  Job job(nullptr);
  install::start_install(key_file_target("root", key_), o, job, temp_dir() / "data");
  const JobSnapshot snap = job.snapshot();
  std::string log;
  for (const auto& l : snap.log) log += l + "\n";
  ASSERT_TRUE(snap.result && std::holds_alternative<SetupDone>(*snap.result))
      << (snap.result && std::holds_alternative<HostError>(*snap.result) ? std::get<HostError>(*snap.result).message
                                                                         : "")
      << "\n"
      << log;
  const SetupDone& done = std::get<SetupDone>(*snap.result);
  EXPECT_NE(log.find("Debian GNU/Linux 13 (trixie) (x86_64), logged in as root"), std::string::npos) << log;
  EXPECT_EQ(done.name, "Trixie Club");
  EXPECT_TRUE(done.reachable) << log;
  // The program running on the machine is the one shipped.
  EXPECT_EQ(read_all(std::string(kRoot) + "/usr/local/bin/tovra-server"),
            read_all(programs_ / "tovra-server-linux-x86_64"));

  // The client joins with the owner link: the engine logs in and claims it.
  const std::string joined = sh(std::string(TOVRA_BOT) + " --join '" + done.owner_link +
                                "' --name Ana --seconds 1 2>&1");
  EXPECT_NE(joined.find("Ana: connected"), std::string::npos) << joined;
  const std::string journal = read_all(std::string(kRoot) + "/run/shim/journal");
  EXPECT_NE(journal.find("role=owner"), std::string::npos) << journal;
}

}  // namespace
}  // namespace tovra::host::e2e
