// The service the install script sets up, really started: a systemctl
// stand-in runs the unit's ExecStart through tests/e2e/shims/tovra-unit-launch
// (its user, capabilities, private mounts and system-call filters, as the
// service manager applies them). The server must come up under it and answer
// a QUIC connection pinned to its invite link.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <asio.hpp>

#include <fstream>
#include <sstream>

#include "host/install_script.h"
#include "host/tests/e2e/service_stand_ins.h"
#include "host/tests/test_files.h"
#include "proto/invite_link.h"
#include "quic/connect.h"

namespace tovra::host::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_files::read_all;
using testing_files::sh;

// install() spells this path out again in its shell command, so the two must change together.
const fs::path kWork = "/tmp/install";

// Connects to the link's host and port, pinned to its fingerprint.
Result<quic::Fingerprint> connect_pinned(const std::string& link_text) {
  auto link = invite::parse(link_text);
  if (!link.ok()) return invite::to_error(link.error());
  asio::io_context io;
  // Held by pointer so that the coroutine can destroy it before the io_context has finished
  // running.
  auto endpoints = std::make_unique<net::ClientEndpoints>(io.get_executor());
  std::optional<Result<quic::Fingerprint>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out = co_await net::fetch_fingerprint(*endpoints, link->host, link->port, link->fingerprint, link->fp_len,
                                              15s);
        // io.run() returns only when no work is left, so anything still pending in the endpoints
        // would hold it up after the answer is in.
        endpoints.reset();
      },
      asio::detached);
  io.run();
  // Still empty if the coroutine ended by an exception, which asio::detached drops.
  if (!out) return make_error("no answer");
  return *out;
}

std::string status_field(const std::string& status, const std::string& key) {
  // The newline and the colon tie the match to one whole field name: "Seccomp" doesn't match
  // "Seccomp_filters:". For "\nSeccomp:\t2\n" the match is at 0, the search for the value starts
  // at 0 + 7 + 2 = 9, skips the tab and gives "2".
  const auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return "";
  const auto start = status.find_first_not_of(" \t", at + key.size() + 2);
  return status.substr(start, status.find('\n', start) - start);
}

class ServiceStart : public ::testing::Test {
 protected:
  void SetUp() override {
    sh("rm -rf /var/lib/tovra-server /usr/local/bin/tovra-server /etc/systemd/system/tovra-server.service /run/shim");
    install_service_stand_ins();
    fs::create_directories(kWork);
    std::ofstream(kWork / "install-tovra-server.sh", std::ios::binary) << install::install_script();
    put(TOVRA_SERVER_PROGRAM, kWork / "tovra-server-linux-x86_64", 0755);
  }

  // Runs the script; its output. Fails the test unless it finished.
  static std::string install(const std::string& more) {
    const std::string out = sh(fmt::format(
        "cd /tmp/install && env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "
        "sh install-tovra-server.sh --binary ./tovra-server-linux-x86_64 --public-host 127.0.0.1 {} 2>&1",
        more));
    // Not fatal: the output is still returned, and the checks that follow add their own details.
    EXPECT_NE(out.find("\nTOVRA_DONE=1\n"), std::string::npos) << out;
    return out;
  }
  static std::string invite_of(const std::string& out) {
    const auto at = out.find("\nTOVRA_INVITE_LINK=");
    if (at == std::string::npos) return "";
    const auto start = at + std::string("\nTOVRA_INVITE_LINK=").size();
    return out.substr(start, out.find('\n', start) - start);
  }
  static fs::path service_proc() {
    // Read again on each call, so it follows the service if it was started a second time.
    std::string pid = read_all("/run/shim/service.pid");
    return fs::path("/proc") / pid.substr(0, pid.find('\n'));
  }
  // /proc/<pid>/status of the running service.
  static std::string service_status() {
    // status_field looks for a newline before the key, so without this one the first line of the
    // file could never be found.
    std::string status = "\n";
    status += read_all(service_proc() / "status");
    return status;
  }
  // The options ("ro,..." or "rw,...") of the service's mount at `point`.
  static std::string mount_options(const std::string& point) {
    std::istringstream in(read_all(service_proc() / "mountinfo"));
    std::string line, options;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string id, parent, dev, root, mp, opts;
      // The fifth word of a mountinfo line is the mount point and the sixth its options: "36 35
      // 0:31 / /tmp rw,nosuid ..." gives mp "/tmp" and opts "rw,nosuid".
      words >> id >> parent >> dev >> root >> mp >> opts;
      if (mp == point) options = opts;  // the last one is on top
    }
    // Empty when nothing is mounted exactly at `point`, so the "ro," and "rw," checks also prove
    // that the path is a mount of its own.
    return options;
  }
};

TEST_F(ServiceStart, HardenedServiceAnswers) {
  const std::string out = install("");
  // The script warns when it falls back to a start without the protections; no warning means the
  // first, hardened start worked.
  EXPECT_EQ(out.find("WARNING:"), std::string::npos) << out << read_all("/run/shim/journal");
  const auto fp = connect_pinned(invite_of(out));
  EXPECT_TRUE(fp.ok()) << (fp.ok() ? "" : fp.message()) << "\n" << read_all("/run/shim/journal");

  const std::string st = service_status();
  const std::string uid = status_field(st, "Uid");
  // The Uid line holds four ids parted by tabs, of which the first is the real one. The newline is
  // added because `id -u` ends its output with one.
  EXPECT_EQ(uid.substr(0, uid.find('\t')) + "\n", sh("id -u tovra-server"));
  EXPECT_EQ(status_field(st, "NoNewPrivs"), "1");
  // 2 is the kernel's value for filter mode; 0, as in the fallback case below, means no filter.
  EXPECT_EQ(status_field(st, "Seccomp"), "2");
  for (const char* caps : {"CapEff", "CapPrm", "CapBnd", "CapAmb"}) {
    EXPECT_EQ(status_field(st, caps), "0000000000000000") << caps;
  }
  // ProtectSystem=strict with its one writable path; PrivateTmp.
  EXPECT_EQ(mount_options("/").substr(0, 3), "ro,");
  EXPECT_EQ(mount_options("/usr/local").substr(0, 3), "ro,");
  EXPECT_EQ(mount_options("/var/lib/tovra-server").substr(0, 3), "rw,");
  EXPECT_EQ(mount_options("/tmp").substr(0, 3), "rw,");
  // Equal text would mean that the service shares the mounts of this test.
  EXPECT_NE(read_all(service_proc() / "mountinfo"), read_all("/proc/self/mountinfo"));
}

TEST_F(ServiceStart, Port80ThroughTheAmbientCapabilityOnly) {
  const std::string out = install("--port 80");
  const std::string invite = invite_of(out);
  EXPECT_NE(invite.find("127.0.0.1:80/"), std::string::npos) << invite;
  const auto fp = connect_pinned(invite);
  EXPECT_TRUE(fp.ok()) << (fp.ok() ? "" : fp.message()) << "\n" << read_all("/run/shim/journal");
  const std::string st = service_status();
  // 0x400 is bit 10, CAP_NET_BIND_SERVICE, which a process that isn't root needs for ports below
  // 1024. The exact value shows that no other capability came along.
  EXPECT_EQ(status_field(st, "CapEff"), "0000000000000400");
  EXPECT_EQ(status_field(st, "CapBnd"), "0000000000000400");
  EXPECT_EQ(status_field(st, "CapAmb"), "0000000000000400");
}

TEST_F(ServiceStart, RefusedHardeningFallsBackAndStillAnswers) {
  std::ofstream("/run/shim/refuse-hardened");
  const std::string out = install("--port 80");
  EXPECT_NE(out.find("WARNING: The server didn't start with the extra protections; trying without them."),
            std::string::npos)
      << out;
  const auto fp = connect_pinned(invite_of(out));
  EXPECT_TRUE(fp.ok()) << (fp.ok() ? "" : fp.message()) << "\n" << read_all("/run/shim/journal");
  const std::string st = service_status();
  // The fallback gives up the filters but not this capability, without which port 80 couldn't be
  // bound.
  EXPECT_EQ(status_field(st, "CapAmb"), "0000000000000400");
  EXPECT_EQ(status_field(st, "Seccomp"), "0");
}

}  // namespace
}  // namespace tovra::host::e2e
