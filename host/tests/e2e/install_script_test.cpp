// The install script run as root inside the sandbox with the built
// tovra-server, no SSH: what it installs, its output lines and die texts, and
// its firewall and service steps against stand-ins (tests/e2e/shims) put in
// /usr/local/sbin, first in root's PATH and in sudo's secure_path.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

#include "host/install_script.h"
#include "host/restore_tar.h"
#include "host/tests/test_files.h"

namespace tovra::host::e2e {
namespace {

namespace fs = std::filesystem;
using testing_files::read_all;
using testing_files::mode_of;
using testing_files::sh;
using testing_files::write_file;

const fs::path kWork = "/tmp/install";
const fs::path kScript = kWork / "install-tovra-server.sh";
const fs::path kProgram = kWork / "tovra-server-linux-x86_64";
const fs::path kUnit = "/etc/systemd/system/tovra-server.service";
const fs::path kData = "/var/lib/tovra-server";
// Handed over through env -i, so it is the script's whole search path whatever PATH the test
// process has.
constexpr const char* kPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// One finished command. A status of -1 means there was no normal exit: popen failed or the shell
// was ended by a signal.
struct ScriptRun {
  std::string out;
  int status = -1;
  std::vector<std::string> lines;

  // Matches whole lines, so the four leading spaces of a detail line such as "    opened in
  // iptables" must be given.
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // The step headings in the order printed, without their marker: "==> Starting the server" gives
  // "Starting the server".
  std::vector<std::string> steps() const {
    std::vector<std::string> s;
    for (const auto& l : lines) {
      if (l.rfind("==> ", 0) == 0) s.push_back(l.substr(4));
    }
    return s;
  }
  // Counts back from the end: last(0) is the final line. With too few lines the unsigned index
  // wraps to a huge value and at() throws, so a short output fails the test instead of being read
  // out of bounds.
  std::string last(std::size_t n_from_end) const { return lines.at(lines.size() - 1 - n_from_end); }
};

// Keeps empty lines in the middle but adds none for a closing newline: "a\n\nb\n" gives "a", ""
// and "b", and empty text gives no lines. That makes the size of a split log the number of lines
// written to it.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // A last line without a newline still counts; start then moves past the end and the loop
    // stops.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Runs a command line; its output (both streams) and exit status.
ScriptRun run_command(const std::string& command) {
  ScriptRun r;
  // In an && list the redirection belongs to the last command only, so the script's errors are
  // captured but those of a leading cd are not.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    // ASSERT can't be used in a function that returns a value, so this records the failure and
    // hands back a run whose status is still -1.
    ADD_FAILURE() << "popen failed";
    return r;
  }
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The pipe has been read to its end by now, so the command can't be stuck on a full pipe while
  // this waits. The result is a wait status, which has to be decoded before it can be compared
  // with exit codes such as 1.
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.lines = split_lines(r.out);
  return r;
}

// The unit the script writes, line by line.
std::vector<std::string> expected_unit(const std::string& group, int port, bool hardened) {
  // Ports under 1024 need this capability when the service runs as an ordinary user. At 7766 caps
  // is empty and the hardened unit gets a bare "CapabilityBoundingSet=", which leaves the service
  // no capabilities at all.
  const std::string caps = port < 1024 ? "CAP_NET_BIND_SERVICE" : "";
  // Compared element by element with the written file, so the order counts too. ExecStart is
  // element 8, which OptionsAndTheirDieTexts picks out by that index.
  std::vector<std::string> u = {
      "[Unit]",
      "Description=Tovra server (voice, webcams, screen sharing and chat)",
      "After=network-online.target",
      "Wants=network-online.target",
      "",
      "[Service]",
      "User=tovra-server",
      "Group=" + group,
      fmt::format("ExecStart=/usr/local/bin/tovra-server --data /var/lib/tovra-server --bind 0.0.0.0:{}", port),
      "Restart=always",
      "RestartSec=3",
      "LimitNOFILE=65536",
      "NoNewPrivileges=yes",
      "PrivateTmp=yes",
      "ProtectSystem=strict",
      "ProtectHome=yes",
      "ReadWritePaths=/var/lib/tovra-server",
  };
  if (hardened) {
    const std::vector<std::string> extra = {"UMask=0077",
                                            "CapabilityBoundingSet=" + caps,
                                            "AmbientCapabilities=" + caps,
                                            "PrivateDevices=yes",
                                            "ProtectKernelTunables=yes",
                                            "ProtectKernelModules=yes",
                                            "ProtectKernelLogs=yes",
                                            "ProtectControlGroups=yes",
                                            "ProtectClock=yes",
                                            "ProtectHostname=yes",
                                            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
                                            "RestrictNamespaces=yes",
                                            "RestrictSUIDSGID=yes",
                                            "RestrictRealtime=yes",
                                            "LockPersonality=yes",
                                            "MemoryDenyWriteExecute=yes",
                                            "SystemCallArchitectures=native"};
    u.insert(u.end(), extra.begin(), extra.end());
  } else if (!caps.empty()) {
    // The plain unit still needs the capability to bind a low port: port 80 adds this one line,
    // port 7766 adds nothing.
    u.push_back("AmbientCapabilities=" + caps);
  }
  for (const char* l : {"", "[Install]", "WantedBy=multi-user.target"}) u.emplace_back(l);
  return u;
}

class InstallScript : public ::testing::Test {
 protected:
  // The removals come first because /run/shim is among them: deleting and remaking it clears the
  // settings and logs of an earlier test.
  void SetUp() override {
    // A machine that never had Tovra (the sandbox's overlays take the removals).
    sh("rm -rf /var/lib/tovra-server /var/lib/tovra-server-before-restore-* /usr/local/bin/tovra-server "
       "/etc/systemd/system/tovra-server.service /etc/iptables /run/shim");
    // The script takes this folder as the sign that systemd runs here; MachineChecks removes it to
    // get the refusal.
    fs::create_directories("/run/systemd/system");
    fs::create_directories("/run/shim");
    fs::create_directories(kWork);
    // Others need to enter the folder as well, since RunByBobGoesThroughSudo starts the script
    // from it as bob.
    fs::permissions(kWork, fs::perms(0755));
    write_file(kScript, std::string(install::install_script()));
    // Overwrites because tests change this copy: one appends bytes to it and another replaces it
    // with a small shell script.
    fs::copy_file(TOVRA_SERVER_PROGRAM, kProgram, fs::copy_options::overwrite_existing);
    fs::permissions(kProgram, fs::perms(0755));
    for (const char* name : {"systemctl", "journalctl", "ss", "sleep"}) shim(name);
  }

  // Takes effect from the next run on, so a test can add a command between two installs, as
  // SecondRunKeepsTheCommunityAndOneFirewallRule does with netfilter-persistent.
  static void shim(const std::string& name) {
    const fs::path to = fs::path("/usr/local/sbin") / name;
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(TOVRA_SOURCE_DIR) / "host/tests/e2e/shims" / name, to,
                  fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
  }
  // Some settings carry content, such as the text of the iptables rules. Others, such as
  // ufw-active, are empty files that work by existing and are switched off by deleting them.
  static void knob(const std::string& name, const std::string& content = "") {
    write_file(fs::path("/run/shim") / name, content);
  }
  // A log keeps growing over the runs of a test, so its content covers all of them unless the test
  // deletes it in between.
  static std::string shim_log(const std::string& name) { return read_all(fs::path("/run/shim") / (name + ".log")); }

  // The script as root under `shell`, in a clean environment.
  static ScriptRun run(const std::string& args, const std::string& shell = "sh") {
    // The arguments are pasted into a shell command line and split there. Quotes in args therefore
    // work: --name 'My Club' arrives as one argument, and --port '' as an empty one.
    return run_command(fmt::format("cd {} && env -i PATH={} HOME=/root {} {} {}", kWork.string(), kPath, shell,
                                   kScript.string(), args));
  }
  static ScriptRun install(const std::string& more = "--public-host 127.0.0.1") {
    // The default address spares the script its lookup of the public one. Passing anything
    // replaces the default completely, so callers repeat --public-host, or pass an empty string to
    // make the lookup happen.
    return run(fmt::format("--binary {} {}", kProgram.string(), more));
  }

  // The last line of a successful run and the links before it.
  static void expect_done(const ScriptRun& r) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.lines.size(), 4u);
    EXPECT_EQ(r.last(0), "TOVRA_DONE=1") << r.out;
    EXPECT_EQ(r.last(1).rfind("TOVRA_INVITE_LINK=tovra://", 0), 0u) << r.out;
  }
  static std::string line_value(const ScriptRun& r, const std::string& key) {
    for (const auto& l : r.lines) {
      if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    }
    return "<none>";
  }
};

TEST_F(InstallScript, FreshRunInstallsEverything) {
  // The second shell runs on the machine the first one left behind, so this also shows that a
  // repeated install prints the same steps and the same ending.
  for (const char* shell : {"dash", "posh"}) {
    SCOPED_TRACE(shell);
    const auto r = run(fmt::format("--binary {} --public-host 127.0.0.1 --name 'My Club'", kProgram.string()), shell);
    expect_done(r);
    EXPECT_EQ(r.steps(), (std::vector<std::string>{"Installing the Tovra server program", "Setting up the community",
                                                   "Letting Tovra through the firewall (UDP port 7766)",
                                                   "Starting the server"}))
        << r.out;
    EXPECT_TRUE(r.has("    tovra-server 0.6.4")) << r.out;
    EXPECT_TRUE(r.has("    no firewall is blocking it on the server itself")) << r.out;

    const std::string owner = line_value(r, "TOVRA_OWNER_LINK");
    const std::string invite = line_value(r, "TOVRA_INVITE_LINK");
    EXPECT_EQ(owner.rfind("tovra://127.0.0.1/owner-", 0), 0u) << r.out;
    // Built from the links found in the key lines, so the readable text and the TOVRA_ lines must
    // show the same ones.
    const std::vector<std::string> tail = {"",
                                           "Tovra server \"My Club\" is running on 127.0.0.1, UDP port 7766.",
                                           "It starts by itself after a reboot. Its data is in /var/lib/tovra-server.",
                                           "",
                                           "Your owner link (open it in Tovra first: it works once and makes you the owner):",
                                           "    " + owner,
                                           "Invite link for friends:",
                                           "    " + invite,
                                           "",
                                           "TOVRA_NAME=My Club",
                                           "TOVRA_OWNER_LINK=" + owner,
                                           "TOVRA_INVITE_LINK=" + invite,
                                           "TOVRA_DONE=1"};
    // Stepping back 13 lines from the end is only defined when there are that many, so this has to
    // stop the test first.
    ASSERT_GE(r.lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(r.lines.end() - static_cast<long>(tail.size()), r.lines.end()), tail);

    EXPECT_EQ(mode_of("/usr/local/bin/tovra-server"), 0755u);
    EXPECT_EQ(read_all("/usr/local/bin/tovra-server"), read_all(kProgram));
    const std::string passwd = sh("getent passwd tovra-server");
    EXPECT_NE(passwd.find(":/var/lib/tovra-server:/usr/sbin/nologin"), std::string::npos) << passwd;
    EXPECT_EQ(sh("stat -c '%U %G %a' /var/lib/tovra-server"), "tovra-server tovra-server 700\n");
    EXPECT_TRUE(fs::is_regular_file(kData / "tovra.db"));
    // The script runs as root but the service doesn't: a database left owned by root couldn't be
    // written by the server.
    EXPECT_EQ(sh("stat -c %U /var/lib/tovra-server/tovra.db"), "tovra-server\n");

    // The unit, line by line, and what systemd itself makes of it.
    EXPECT_EQ(split_lines(read_all(kUnit)), expected_unit("tovra-server", 7766, true));
    EXPECT_EQ(sh("systemd-analyze verify /etc/systemd/system/tovra-server.service 2>&1"), "");
    // The order is part of the check: systemd must reload before it can enable and start the newly
    // written unit. A single is-active call means the first check already succeeded.
    EXPECT_EQ(shim_log("systemctl"),
              "stop tovra-server\ndaemon-reload\nenable tovra-server\nrestart tovra-server\n"
              "is-active --quiet tovra-server\n");
    // Without this the second shell's calls would be appended to the first one's and the exact
    // comparison would fail.
    fs::remove("/run/shim/systemctl.log");
  }
}

TEST_F(InstallScript, SecondRunKeepsTheCommunityAndOneFirewallRule) {
  shim("iptables");
  knob("iptables-rules", "-P INPUT DROP\n-A INPUT -i lo -j ACCEPT\n");
  const auto first = install("--public-host 127.0.0.1 --name First");
  expect_done(first);
  // The rule is added, but there is neither netfilter-persistent nor /etc/iptables to save it
  // with, hence the warning beside a successful run.
  EXPECT_TRUE(first.has("    opened in iptables")) << first.out;
  EXPECT_TRUE(first.has("WARNING: Opened UDP 7766 in iptables, but couldn't save the rule; it may be lost when the "
                        "server restarts."))
      << first.out;

  // A changed program: the same one with bytes after its end.
  std::ofstream(kProgram, std::ios::app | std::ios::binary) << "a newer build";
  // Now there is a way to save the rules, so the second run should give no warning.
  shim("netfilter-persistent");
  const auto second = install("--public-host 127.0.0.1 --name Second");
  expect_done(second);
  EXPECT_EQ(read_all("/usr/local/bin/tovra-server"), read_all(kProgram));
  // The second run asks for the name "Second", yet the name and both links must stay those of the
  // existing community.
  for (const char* key : {"TOVRA_NAME", "TOVRA_OWNER_LINK", "TOVRA_INVITE_LINK"}) {
    EXPECT_EQ(line_value(second, key), line_value(first, key)) << key;
  }
  EXPECT_EQ(line_value(second, "TOVRA_NAME"), "First");
  // The rule of the first run is recognised, so there is still one line for port 7766. The save is
  // made all the same, as the log below shows.
  EXPECT_EQ(read_all("/run/shim/iptables-rules"),
            "-P INPUT DROP\n-A INPUT -i lo -j ACCEPT\n-A INPUT -p udp --dport 7766 -j ACCEPT\n");
  EXPECT_EQ(shim_log("netfilter-persistent"), "save\n");
  for (const auto& l : second.lines) EXPECT_EQ(l.rfind("WARNING: ", 0), std::string::npos) << l;
}

TEST_F(InstallScript, RunByBobGoesThroughSudo) {
  const auto r = run_command(fmt::format("cd {} && runuser -u bob -- env -i PATH=/usr/bin:/bin HOME=/home/bob sh {} "
                                         "--binary {} --public-host 127.0.0.1",
                                         kWork.string(), kScript.string(), kProgram.string()));
  expect_done(r);
  // Bob couldn't have written a file owned by root himself, so the copy was made after the switch
  // to root.
  EXPECT_EQ(sh("stat -c %U /usr/local/bin/tovra-server"), "root\n");
  EXPECT_TRUE(fs::is_regular_file(kUnit));
}

TEST_F(InstallScript, OptionsAndTheirDieTexts) {
  const std::string bin = "--binary " + kProgram.string();
  struct Case {
    std::string args;
    std::string last;
  };
  // The port must be all digits and from 1 to 65535: 77a, -1 and the empty text fail the first
  // rule, 0 and 70000 the second. A folder given as the program is reported as missing, because a
  // regular file is wanted.
  const Case cases[] = {
      {bin + " --port 77a", "ERROR: --port must be a number."},
      {bin + " --port 0", "ERROR: --port must be a number."},
      {bin + " --port 70000", "ERROR: --port must be a number."},
      {bin + " --port ''", "ERROR: --port must be a number."},
      {bin + " --port -1", "ERROR: --port must be a number."},
      {bin + " --frobnicate", "ERROR: Unknown option: --frobnicate (see --help)"},
      {"--public-host 127.0.0.1", "ERROR: Use --binary to say where the tovra-server program is."},
      {"--binary /tmp/install/nothing-here", "ERROR: /tmp/install/nothing-here doesn't exist."},
      {"--binary /tmp/install", "ERROR: /tmp/install doesn't exist."},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    // The whole output is compared, not just its last line: the script has to stop before it
    // prints any step.
    EXPECT_EQ(r.out, c.last + "\n") << c.args;
  }
  EXPECT_FALSE(fs::exists("/usr/local/bin/tovra-server"));

  const auto help = run("-h");
  EXPECT_EQ(help.status, 0);
  std::string lines_2_to_20;
  const auto script_lines = split_lines(std::string(install::install_script()));
  for (int i = 1; i < 20; ++i) lines_2_to_20 += script_lines[i] + "\n";
  EXPECT_EQ(help.out, lines_2_to_20);
  // Help is given although "x" is no program, so the options are all read before the file is
  // looked for.
  EXPECT_EQ(run("--binary x --help").out, lines_2_to_20);
  // Every line a comment; option descriptions in the 26th column.
  for (const auto& l : split_lines(lines_2_to_20)) {
    ASSERT_EQ(l[0], '#') << l;
    if (l.rfind("#   -", 0) == 0 || l.rfind("#    ", 0) == 0) {
      // Guards the two lookups below. Index 24 is column 25, which must be blank, and index 25 is
      // column 26, where the description begins.
      ASSERT_GT(l.size(), 26u) << l;
      EXPECT_EQ(l[24], ' ') << l;
      EXPECT_NE(l[25], ' ') << l;
    }
  }

  // Leading zeros are dropped and the number stays decimal: 007766 must reach the unit and the
  // messages as 7766, not be taken for octal.
  const auto zeros = install("--public-host 127.0.0.1 --port 007766");
  expect_done(zeros);
  EXPECT_EQ(split_lines(read_all(kUnit))[8],
            "ExecStart=/usr/local/bin/tovra-server --data /var/lib/tovra-server --bind 0.0.0.0:7766");
  EXPECT_TRUE(zeros.has("Tovra server \"My Tovra Server\" is running on 127.0.0.1, UDP port 7766.")) << zeros.out;
}

TEST_F(InstallScript, MachineChecks) {
  shim("uname");
  knob("uname-m", "riscv64\n");
  auto r = install();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ERROR: This server's processor (riscv64) isn't supported yet: Tovra needs a 64-bit x86 or ARM server.\n");

  // A supported processor gets the script past its first check, so the missing systemd is what
  // stops it here.
  knob("uname-m", "aarch64\n");
  fs::remove_all("/run/systemd");
  r = install();
  EXPECT_EQ(r.out,
            "ERROR: This server doesn't run systemd, which the setup needs. Ubuntu, Debian, Fedora, Rocky, Alma and "
            "most VPS images do.\n");

  fs::create_directories("/run/systemd/system");
  // Acts like a program built for another processor: exit status 126 and a message on the error
  // stream. The script must repeat that message after its own text.
  write_file(kProgram, "#!/bin/sh\necho 'cannot execute binary file: Exec format error' >&2\nexit 126\n", 0755);
  r = install();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.last(0), "ERROR: The tovra-server program doesn't run on this machine (aarch64): cannot execute binary "
                       "file: Exec format error")
      << r.out;
}

TEST_F(InstallScript, NameThatLooksLikeAnOptionAndAnOwnedCommunity) {
  // The leading dash must not turn the value of --name into an option, neither in the script nor
  // where it passes the name on.
  const auto r = install("--public-host 127.0.0.1 --name '-=Gamers=-'");
  expect_done(r);
  EXPECT_EQ(line_value(r, "TOVRA_NAME"), "-=Gamers=-");

  // Someone became the owner through the only owner invite.
  sh("sqlite3 /var/lib/tovra-server/tovra.db \"INSERT INTO users(id, name, role, joined_at) VALUES ('ab', 'Owner', "
     "2, 0); DELETE FROM invites WHERE grants_role = 2;\"");
  const auto owned = install();
  expect_done(owned);
  // The key is still printed, with nothing after the equals sign, so a reader of the output always
  // finds it. The invite link for friends doesn't change.
  EXPECT_TRUE(owned.has("TOVRA_OWNER_LINK=")) << owned.out;
  EXPECT_EQ(line_value(owned, "TOVRA_INVITE_LINK"), line_value(r, "TOVRA_INVITE_LINK"));
}

// Uses the same SetUp, which doesn't clear the /tmp folders that the backup is made from and
// written to.
class Restore : public InstallScript {
 protected:
  // A backup folder made from a community the server program sets up.
  fs::path make_backup(const std::string& name) {
    const fs::path src = "/tmp/source-community";
    // Asking for the links also creates the community, so this first output is thrown away. The
    // name goes in unquoted and must be a single word.
    sh(fmt::format("{} --data {} --name {} links >/dev/null", kProgram.string(), src.string(), name));
    const fs::path b = "/tmp/backup";
    fs::create_directories(b / "database");
    fs::create_directories(b / "identity");
    fs::create_directories(b / "files");
    // The database changes its name on the way: tovra.db in a data folder is database/latest.db in
    // a backup, the layout handed to build_restore_tar.
    fs::copy_file(src / "tovra.db", b / "database/latest.db", fs::copy_options::overwrite_existing);
    fs::copy_file(src / "server-cert.der", b / "identity/server-cert.der", fs::copy_options::overwrite_existing);
    fs::copy_file(src / "server-key.der", b / "identity/server-key.der", fs::copy_options::overwrite_existing);
    write_file(b / "files/0123456789abcdef0123456789abcdef", "a stored picture");
    source_links_ = sh(fmt::format("{} --data {} links", kProgram.string(), src.string()));
    return b;
  }
  fs::path write_archive(const fs::path& backup) {
    auto tar = install::build_restore_tar(backup);
    EXPECT_TRUE(tar.ok());
    const fs::path p = kWork / "restore.tar";
    // A failed build has already been recorded above; an empty file is written then, because the
    // result holds no bytes to read.
    write_file(p, tar.ok() ? std::string(tar->begin(), tar->end()) : "");
    return p;
  }
  // Filled by make_backup and empty until then.
  std::string source_links_;
};

TEST_F(Restore, OntoAnEmptyThenAUsedFolder) {
  const fs::path archive = write_archive(make_backup("Restored"));
  const auto r = install("--public-host 127.0.0.1 --restore " + archive.string());
  expect_done(r);
  // This step takes the place of "Setting up the community" in a normal install.
  EXPECT_EQ(r.steps().at(1), "Putting the server back from its backup");
  for (const auto& l : r.lines) EXPECT_EQ(l.find("what was here before"), std::string::npos) << l;
  EXPECT_TRUE(r.has("    messages, members, roles, files and the server's identity are back")) << r.out;
  EXPECT_EQ(line_value(r, "TOVRA_NAME"), "Restored");
  // The same identity: the invite link's fingerprint part is the source's.
  const std::string invite = line_value(r, "TOVRA_INVITE_LINK");
  // Only the part from the last slash on is compared, since the host in front of it may differ
  // between the source and this install.
  EXPECT_NE(source_links_.find(invite.substr(invite.rfind('/'))), std::string::npos) << source_links_;
  EXPECT_EQ(read_all(kData / "files/0123456789abcdef0123456789abcdef"), "a stored picture");
  EXPECT_EQ(sh("stat -c %U /var/lib/tovra-server/files/0123456789abcdef0123456789abcdef"), "tovra-server\n");
  // grep prints 0 but exits with 1 when nothing matches; "|| true" keeps that from making the
  // command fail.
  EXPECT_EQ(sh("ls /var/lib | grep -c before-restore || true"), "0\n");

  // The data folder now holds the community from the first restore, which must be moved aside and
  // not overwritten.
  const auto again = install("--public-host 127.0.0.1 --restore " + archive.string());
  expect_done(again);
  const auto at = std::find(again.lines.begin(), again.lines.end(), "==> Putting the server back from its backup");
  ASSERT_NE(at, again.lines.end());
  const std::string kept_line = *(at + 1);
  ASSERT_EQ(kept_line.rfind("    what was here before is kept in /var/lib/tovra-server-before-restore-", 0), 0u)
      << again.out;
  // Cuts off the fixed text and leaves the path, whose ending differs from run to run.
  const fs::path kept = kept_line.substr(std::string("    what was here before is kept in ").size());
  // The old data holds the same private files as the live folder, so it stays closed to other
  // users.
  EXPECT_EQ(mode_of(kept), 0700u);
  EXPECT_TRUE(fs::is_regular_file(kept / "tovra.db"));
  EXPECT_EQ(line_value(again, "TOVRA_NAME"), "Restored");
}

TEST_F(Restore, BadArchivesDie) {
  // No database.
  fs::create_directories("/tmp/nodb/files");
  sh("tar -cf /tmp/install/nodb.tar -C /tmp/nodb files");
  auto r = install("--public-host 127.0.0.1 --restore /tmp/install/nodb.tar");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.last(0), "ERROR: The backup has no database in it.") << r.out;

  // A link in the archive, even next to a database: nothing is unpacked.
  fs::create_directories("/tmp/linked");
  write_file("/tmp/linked/tovra.db", "db");
  // tar stores the link itself, not the file it points to, so the archive really carries a
  // symbolic link.
  fs::create_symlink("/etc/shadow", "/tmp/linked/server-key.der");
  sh("tar -cf /tmp/install/linked.tar -C /tmp/linked tovra.db server-key.der");
  r = install("--public-host 127.0.0.1 --restore /tmp/install/linked.tar");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.last(0), "ERROR: Couldn't unpack the backup.") << r.out;
  EXPECT_FALSE(fs::exists(kData / "server-key.der"));

  r = install("--public-host 127.0.0.1 --restore /tmp/install/none.tar");
  EXPECT_EQ(r.last(0), "ERROR: /tmp/install/none.tar doesn't exist.") << r.out;
  write_file("/tmp/install/junk.tar", "this is not a tar archive at all");
  // Plain text in place of an archive ends with the same message as the link above.
  r = install("--public-host 127.0.0.1 --restore /tmp/install/junk.tar");
  EXPECT_EQ(r.last(0), "ERROR: Couldn't unpack the backup.") << r.out;
}

TEST_F(InstallScript, PublicAddressDetection) {
  shim("ip");
  shim("curl");
  shim("wget");
  const std::string die =
      "ERROR: Couldn't work out this server's public address. Run the setup again with --public-host <its IP address "
      "or domain name>.";
  struct Case {
    // src is the address the machine itself would send from, and asked is how many lookups curl
    // must have logged for the case.
    const char* src;  // nullptr: no route
    const char* answers;
    const char* host;  // nullptr: dies
    int asked;
  };
  // Each line of answers serves one lookup; the doubled backslashes keep \r\n as text, so it
  // doesn't split the line. In the second case an empty reply and one with letters are passed over
  // and the third is used. The third case runs out after a failure, three parts only and 999. A
  // public source address needs no lookup.
  const Case cases[] = {
      {"10.0.0.5", " 198.51.100.7\\r\\n\n", "198.51.100.7", 1},
      {"10.0.0.5", "\nab.cd.ef.gh\n203.0.113.44\n", "203.0.113.44", 3},
      {"10.0.0.5", "FAIL\n1.2.3\n999.1.2.3\n", nullptr, 3},
      {"203.0.113.9", "198.51.100.7\n", "203.0.113.9", 0},
      {nullptr, "", nullptr, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    // Settings and logs outlast a case: without these removals the last case would still have a
    // route, and the count would include earlier lookups.
    fs::remove("/run/shim/ip-src");
    fs::remove("/run/shim/curl.log");
    if (c.src != nullptr) knob("ip-src", c.src);
    knob("curl-answers", c.answers);
    const auto r = install("");
    if (c.host == nullptr) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.last(0), die) << r.out;
    } else {
      expect_done(r);
      EXPECT_TRUE(r.has(std::string("    ") + c.host)) << r.out;
      EXPECT_TRUE(r.has(fmt::format("Tovra server \"My Tovra Server\" is running on {}, UDP port 7766.", c.host)));
      // Later cases find the community of the first one already there, so the host in the link has
      // to follow the address of this run.
      EXPECT_EQ(line_value(r, "TOVRA_INVITE_LINK").rfind(std::string("tovra://") + c.host + "/", 0), 0u) << r.out;
    }
    EXPECT_EQ(split_lines(shim_log("curl")).size(), static_cast<std::size_t>(c.asked)) << shim_log("curl");
  }
}

// The script's own address tests, taken out of it and run alone.
TEST_F(InstallScript, PrivateAndEchoAddressTables) {
  // fmt turns the doubled braces into single ones. sed then copies from "is_private() {" at the
  // start of a line to the next line starting with "}", so both functions must keep that layout in
  // the script.
  const std::string functions = sh(fmt::format("sed -n '/^is_private() {{/,/^}}/p; /^is_ipv4() {{/,/^}}/p' {}",
                                               kScript.string()));
  write_file("/tmp/functions.sh", functions);
  auto yes = [](const std::string& fn, const std::string& arg) {
    return run_command(fmt::format(". /tmp/functions.sh; {} '{}'", fn, arg)).status == 0;
  };
  // Covers both ends of the ranges 172.16 to 172.31 and 100.64 to 100.127. Empty text counts as
  // private too, so a machine without a route goes on to the lookup.
  for (const char* a : {"", "10.1.2.3", "127.0.0.1", "192.168.1.1", "172.16.0.1", "172.31.255.1", "100.64.0.1",
                        "100.127.0.1", "100.99.1.1", "100.110.0.1"}) {
    EXPECT_TRUE(yes("is_private", a)) << a;
  }
  // The nearest addresses outside those ranges, and one where "10." comes second and must not
  // match.
  for (const char* a : {"172.15.0.1", "172.32.0.1", "100.63.0.1", "100.128.0.1", "203.0.113.9", "1.10.0.1"}) {
    EXPECT_FALSE(yes("is_private", a)) << a;
  }
  // Four parts from 0 to 255. The list below adds missing, extra and empty parts, and 0001, which
  // is refused for its length although its value would fit.
  for (const char* a : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "203.0.113.9"}) EXPECT_TRUE(yes("is_ipv4", a)) << a;
  for (const char* a : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4.", ".1.2.3", "1..2.3", "1.2.3.a", "0001.2.3.4"}) {
    EXPECT_FALSE(yes("is_ipv4", a)) << a;
  }
}

TEST_F(InstallScript, Firewalls) {
  shim("ufw");
  shim("firewall-cmd");
  shim("iptables");
  shim("iptables-save");
  // The policy accepts everything, so the REJECT rule is the only sign of a filter, even though it
  // is for another port.
  knob("iptables-rules", "-P INPUT ACCEPT\n-A INPUT -p tcp --dport 25 -j REJECT --reject-with icmp-port-unreachable\n");
  knob("ufw-active");
  knob("firewalld-running");
  auto r = install();
  expect_done(r);
  EXPECT_TRUE(r.has("    opened in ufw and firewalld")) << r.out;
  EXPECT_EQ(shim_log("ufw"), "allow 7766/udp comment Tovra\n");
  EXPECT_EQ(shim_log("firewall-cmd"), "--quiet --permanent --add-port=7766/udp\n--quiet --reload\n");
  // With ufw and firewalld both running, iptables must not be touched directly: no log means it
  // was never called.
  EXPECT_FALSE(fs::exists("/run/shim/iptables.log"));

  // A REJECT rule alone is enough for iptables; the rules are saved to
  // /etc/iptables/rules.v4 when that folder exists.
  fs::remove("/run/shim/ufw-active");
  fs::remove("/run/shim/firewalld-running");
  fs::create_directories("/etc/iptables");
  r = install();
  expect_done(r);
  EXPECT_TRUE(r.has("    opened in iptables")) << r.out;
  EXPECT_EQ(read_all("/etc/iptables/rules.v4"),
            "*filter\n-P INPUT ACCEPT\n-A INPUT -p tcp --dport 25 -j REJECT --reject-with icmp-port-unreachable\n"
            "-A INPUT -p udp --dport 7766 -j ACCEPT\nCOMMIT\n");

  // A failing netfilter-persistent warns.
  shim("netfilter-persistent");
  // /etc/iptables still exists, so the warning also shows that netfilter-persistent is preferred
  // to writing the file. A failed save doesn't stop the install.
  knob("netfilter-fails");
  r = install();
  expect_done(r);
  EXPECT_TRUE(r.has("WARNING: Couldn't save the iptables rule; it may be lost when the server restarts.")) << r.out;

  // Nothing turns anything away.
  knob("iptables-rules", "-P INPUT ACCEPT\n");
  r = install();
  expect_done(r);
  EXPECT_TRUE(r.has("    no firewall is blocking it on the server itself")) << r.out;
}

TEST_F(InstallScript, HardenedUnitRefusedFallsBack) {
  // Port 80 is used so that the plain unit has its capability line to check as well.
  knob("refuse-hardened");
  const auto r = install("--public-host 127.0.0.1 --port 80");
  expect_done(r);
  EXPECT_TRUE(r.has("WARNING: The server didn't start with the extra protections; trying without them.")) << r.out;
  EXPECT_EQ(split_lines(read_all(kUnit)), expected_unit("tovra-server", 80, false));
  // There is a wait between checks but none after the last, so 30 checks make 29 waits. The plain
  // unit is up at its first check and adds none.
  EXPECT_EQ(split_lines(shim_log("sleep")).size(), 29u);  // 30 checks of the hardened unit
  EXPECT_EQ(sh("systemd-analyze verify /etc/systemd/system/tovra-server.service 2>&1"), "");
}

TEST_F(InstallScript, PortBelow1024HasTheOneCapability) {
  const auto r = install("--public-host 127.0.0.1 --port 80");
  expect_done(r);
  const auto unit = split_lines(read_all(kUnit));
  EXPECT_EQ(unit, expected_unit("tovra-server", 80, true));
  // Spelled out here because expected_unit works the value out from the port itself; a mistake
  // there would otherwise go unnoticed.
  EXPECT_NE(std::find(unit.begin(), unit.end(), "CapabilityBoundingSet=CAP_NET_BIND_SERVICE"), unit.end());
  EXPECT_NE(std::find(unit.begin(), unit.end(), "AmbientCapabilities=CAP_NET_BIND_SERVICE"), unit.end());
}

TEST_F(InstallScript, NeverActiveShowsTheJournalAndDies) {
  knob("never-active");
  const auto r = install();
  EXPECT_EQ(r.status, 1);
  // Twenty journal lines and the error after them; this keeps last(20) within the output.
  ASSERT_GE(r.lines.size(), 21u);
  EXPECT_EQ(r.last(0), "ERROR: The server didn't start (see the log above).");
  EXPECT_EQ(r.last(1), "journal line 20");
  EXPECT_EQ(r.last(20), "journal line 1");
  EXPECT_EQ(shim_log("journalctl"), "-u tovra-server -n 20 --no-pager\n");
  EXPECT_TRUE(r.has("WARNING: The server didn't start with the extra protections; trying without them."));
  // Both units use up all their checks: 29 waits for the hardened one and 29 for the plain one.
  EXPECT_EQ(split_lines(shim_log("sleep")).size(), 58u);
}

TEST_F(InstallScript, WaitsForTheServerToListen) {
  // Each of these costs one wait, so the log must show two sleeps of one second.
  knob("active-after", "1");
  knob("listen-after", "1");
  auto r = install();
  expect_done(r);
  // Not active, then active but not listening, then up.
  EXPECT_EQ(shim_log("sleep"), "1\n1\n");
  for (const auto& l : r.lines) EXPECT_EQ(l.rfind("WARNING: ", 0), std::string::npos) << l;

  // Without ss, active is up.
  fs::remove("/usr/local/sbin/ss");
  write_file("/tmp/not-a-program", "");
  sh("mount --bind /tmp/not-a-program /usr/bin/ss");
  // Would cost several waits if the script still asked whether the port is open; the missing sleep
  // log below shows that it doesn't.
  knob("listen-after", "5");
  fs::remove("/run/shim/sleep.log");
  r = install();
  expect_done(r);
  EXPECT_FALSE(fs::exists("/run/shim/sleep.log"));
}

}  // namespace
}  // namespace tovra::host::e2e
