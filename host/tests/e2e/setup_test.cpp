// The own-server setup end to end inside the sandbox: a real sshd, the
// built tovra-server as the program to upload (TOVRA_VPS_DIR), the install
// script run as root through the systemctl stand-in that really starts the
// service, and the real reachability probe at the end.
#include <glob.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>

#include "host/host_log.h"
#include "host/hosted_servers.h"
#include "host/install.h"
#include "host/server_programs.h"
#include "proto/invite_link.h"
#include "quic/identity.h"
#include "service_stand_ins.h"
#include "sshd_fixture.h"

namespace tovra::host::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using install::InstallOptions;
using testing_files::write_file;

// Compared word for word with the advice given when the install script itself fails.
constexpr const char* kScriptAdvice =
    "The details are in the log below. Fix the problem on the server and try again: running the setup again is "
    "safe.";

std::vector<std::string> paths_matching(const std::string& pattern) {
  glob_t g{};
  std::vector<std::string> out;
  // No match is a nonzero result of glob, so it gives an empty list, just as a failed search does.
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return out;
}

// Takes the first place where `key` occurs, not only at the start of a line, and returns the rest
// of that line: "PRETTY=Debian\n" with "PRETTY=" gives "Debian". Text without a final newline is
// returned to its end, and a missing key gives "".
std::string value_after(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return "";
  const auto start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

// Each case gets a bare machine, a server program to upload, a key that root accepts and an empty
// data folder. A case calls run() with a target and options(), then reads the snapshot through
// done_of, error_of, step_texts and logged, and compares it with what is really on the machine.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setup keeps a community it finds, so one left by an earlier case would change the result
    // of the next.
    sh("rm -rf /var/lib/tovra-server /usr/local/bin/tovra-server /etc/systemd/system/tovra-server.service");
    install_service_stand_ins();
    // World-writable with the sticky bit, because the mktemp wrapper below also runs as ana or bob
    // and has to write its log here. It must come after the call that makes the folder.
    fs::permissions("/run/shim", fs::perms(01777));
    // Every mktemp of a setup is recorded, so a test can tell that nothing
    // was uploaded.
    write_file("/usr/local/bin/mktemp",
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >>/run/shim/mktemp.log\nexec /usr/bin/mktemp \"$@\"\n", 0755);

    programs_ = temp_dir();
    // The name carries the system and architecture, under which the setup looks for the program;
    // other cases use the same name for a broken program or expect the aarch64 one to be missing.
    put(TOVRA_SERVER_PROGRAM, programs_ / "tovra-server-linux-x86_64", 0755);
    ::setenv("TOVRA_VPS_DIR", programs_.c_str(), 1);
    // Only a path: the folder isn't made here, so the setup starts without any saved records.
    data_dir_ = temp_dir() / "data";

    key_ = temp_dir() / "id_ed25519";
    sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key_.string());
    fs::create_directories("/root/.ssh");
    // Appended, so keys that are already there keep working.
    std::ofstream("/root/.ssh/authorized_keys", std::ios::app) << read_all(key_.string() + ".pub");

    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    host_log()->sinks().push_back(log_sink_);
    // At trace level even the most detailed lines reach the sink, which gives the owner-link check
    // in TearDown its weight.
    host_log()->set_level(spdlog::level::trace);
  }

  void TearDown() override {
    auto& sinks = host_log()->sinks();
    // The logger outlives the fixture, while the sink writes to log_text_, a member. Left in
    // place, it would write to a destroyed stream in the next case.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
    // Whoever reads the log file must not become the owner.
    EXPECT_EQ(log_text_.str().find("/owner-"), std::string::npos) << log_text_.str();
  }

  InstallOptions options(std::string name = "") const {
    InstallOptions o;
    o.name = std::move(name);
    o.public_host = "127.0.0.1";
    o.programs_dir = install::server_programs_dir();
    // Shortens the wait between reachability probes to keep the cases quick.
    o.timing.probe_pause = 200ms;
    return o;
  }

  JobSnapshot run(const SshTarget& target, const InstallOptions& o, const std::function<void(Job&)>& on_repaint = {}) {
    std::shared_ptr<Job> job;
    // The callback may be called while the Job is still being constructed, when `job` is null,
    // hence the check. Capturing `job` by reference also avoids a cycle in which the Job would own
    // itself.
    job = std::make_shared<Job>([&] {
      if (on_repaint && job) on_repaint(*job);
    });
    install::start_install(target, o, *job, data_dir_);
    // Taken as soon as start_install returns; the cases read the final result from it.
    return job->snapshot();
  }

  SshTarget root_target() const { return key_file_target("root", key_); }

  static std::string pretty_name() {
    // Sourcing the file lets the shell undo the quoting in os-release; the prefix gives
    // value_after something to find.
    return value_after(sh(". /etc/os-release && printf 'PRETTY=%s\\n' \"$PRETTY_NAME\""), "PRETTY=");
  }
  // Counts the recorded mktemp calls whose arguments name tovra-setup, so calls by other programs
  // don't matter. Cases compare this number before and after a run to see whether the upload was
  // reached.
  static int setup_mktemps() {
    std::istringstream in(read_all("/run/shim/mktemp.log"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("tovra-setup") != std::string::npos ? 1 : 0;
    return n;
  }
  static std::vector<std::string> step_texts(const JobSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& step : s.steps) out.push_back(step.text);
    return out;
  }
  static bool logged(const JobSnapshot& s, const std::string& line) {
    return std::find(s.log.begin(), s.log.end(), line) != s.log.end();
  }
  // Returns a reference into the snapshot, so the snapshot must outlive it: keep the result of
  // run() in a variable first. When there is no SetupDone the check fails and an empty one is
  // returned, which lets the case go on and report more.
  static const SetupDone& done_of(const JobSnapshot& s) {
    static const SetupDone none;
    EXPECT_TRUE(s.result && std::holds_alternative<SetupDone>(*s.result))
        << (s.result && std::holds_alternative<HostError>(*s.result) ? std::get<HostError>(*s.result).message : "");
    if (!s.result || !std::holds_alternative<SetupDone>(*s.result)) return none;
    return std::get<SetupDone>(*s.result);
  }
  // Returned by value, unlike done_of, so it can be called directly on the result of run().
  static HostError error_of(const JobSnapshot& s) {
    EXPECT_TRUE(s.result && std::holds_alternative<HostError>(*s.result));
    if (!s.result || !std::holds_alternative<HostError>(*s.result)) return HostError("(no error)");
    return std::get<HostError>(*s.result);
  }
  // The invite link that the installed server prints when asked again.
  static std::string links_invite() {
    // Asks the installed program itself, as the user the service runs under, so a link reported by
    // the setup can be held against an independent source.
    return value_after(
        sh("runuser -u tovra-server -- /usr/local/bin/tovra-server --data /var/lib/tovra-server links"),
        "TOVRA_INVITE_LINK=");
  }

  // Built with the fixture, so the server is up before SetUp runs. A pointer lets a case replace
  // it with a new one.
  std::unique_ptr<Sshd> sshd_ = std::make_unique<Sshd>();
  fs::path programs_, data_dir_, key_;
  // Declared before the sink that refers to it, so it is destroyed after it.
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

TEST_F(Setup, RootWithAKeyThenTheSameHostAgain) {
  // The spaces around the name are there to be trimmed: the result must be "My Club".
  const auto first = run(root_target(), options("  My Club "));
  const SetupDone& done = done_of(first);
  EXPECT_EQ(done.name, "My Club");
  EXPECT_TRUE(done.reachable) << ::testing::PrintToString(first.log);
  EXPECT_EQ(done.invite_link, links_invite());
  // The owner link is given to the caller only. The saved records are checked for it further down,
  // and the log in TearDown.
  EXPECT_NE(done.owner_link.find("/owner-"), std::string::npos);
  EXPECT_EQ(done.host_key, sshd_->fingerprint());
  // Worked out from the same file that gets uploaded, since the size of the built program changes
  // from build to build.
  const std::string size = install::megabytes(fs::file_size(programs_ / "tovra-server-linux-x86_64"));
  EXPECT_EQ(step_texts(first),
            (std::vector<std::string>{"Connecting to 127.0.0.1", "Checking the server",
                                      "Uploading Tovra Server (" + size + " MB)",
                                      "Installing the Tovra server program", "Setting up the community",
                                      "Letting Tovra through the firewall (UDP port 7766)", "Starting the server",
                                      "Checking that friends can reach it"}));
  for (const auto& step : first.steps) EXPECT_EQ(step.state, StepState::Done) << step.text;
  EXPECT_TRUE(logged(first, "Server key: " + sshd_->fingerprint())) << ::testing::PrintToString(first.log);
  EXPECT_TRUE(logged(first, pretty_name() + " (x86_64), logged in as root")) << ::testing::PrintToString(first.log);
  EXPECT_TRUE(paths_matching("/tmp/tovra-setup.*").empty());

  const auto records = HostedServer::load_all(data_dir_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].provider, "ssh");
  EXPECT_EQ(records[0].host, "127.0.0.1");
  EXPECT_EQ(records[0].port, 7766);
  EXPECT_EQ(records[0].ssh_user, "root");
  EXPECT_EQ(records[0].ssh_port, kSshdPort);
  // This recorded key is what the later runs against the same host are held to.
  EXPECT_EQ(records[0].host_key, sshd_->fingerprint());
  EXPECT_EQ(records[0].invite_link, done.invite_link);
  EXPECT_TRUE(records[0].installed);
  EXPECT_EQ(read_all(data_dir_ / kHostedServersFile).find("/owner-"), std::string::npos);

  // Again: the recorded host key is pinned, the community is kept.
  const auto again = run(root_target(), options("  My Club "));
  // The link carries the fingerprint of the server's certificate, so an equal link means that the
  // identity was kept. The record count shows that the second run replaced its record instead of
  // adding one.
  EXPECT_EQ(done_of(again).invite_link, done.invite_link);
  EXPECT_EQ(HostedServer::load_all(data_dir_).size(), 1u);

  // A new host key on the same host and port is another server.
  sshd_.reset();
  sshd_ = std::make_unique<Sshd>();
  const int uploads = setup_mktemps();
  const auto replaced = run(root_target(), options());
  const HostError error = error_of(replaced);
  EXPECT_NE(error.message.find("127.0.0.1"), std::string::npos) << error.message;
  EXPECT_NE(error.advice.value_or("").find("Don't type your password anywhere"), std::string::npos);
  // No further mktemp call means that the run stopped at the host key, before anything was
  // uploaded.
  EXPECT_EQ(setup_mktemps(), uploads);
}

TEST_F(Setup, AnaBySudoWithHerLoginPassword) {
  const auto snap = run(password_target("ana", kAnaPassword), options());
  EXPECT_TRUE(done_of(snap).reachable);
  const std::string commands = read_all("/home/ana/commands.log");
  // The commands in the log are parted by NUL bytes, so this matches only a command that begins
  // with sudo. The byte is built as a std::string because a C string would end at it. With -S sudo
  // reads the password from its input, and -p '' turns off the prompt.
  EXPECT_NE(commands.find(std::string(1, '\0') + "sudo -S -p '' sh '/tmp/tovra-setup."), std::string::npos) << commands;
  // Other users of a machine can often see command lines, so the password must not be part of one.
  EXPECT_EQ(commands.find(kAnaPassword), std::string::npos);
  EXPECT_TRUE(paths_matching("/tmp/tovra-setup.*").empty());
}

TEST_F(Setup, BobBySudoWithoutPassword) {
  // Gives bob a shell that records his commands, which the checks below read.
  sh("usermod -s /usr/local/bin/tovra-recording-shell bob");
  const auto snap = run(password_target("bob", kBobPassword), options());
  EXPECT_TRUE(done_of(snap).reachable);
  const std::string commands = read_all("/home/bob/commands.log");
  // With -n sudo fails instead of asking, so a missing right can't leave the setup waiting at a
  // prompt.
  EXPECT_NE(commands.find(std::string(1, '\0') + "sudo -n sh '/tmp/tovra-setup."), std::string::npos) << commands;
  EXPECT_EQ(commands.find("sudo -S"), std::string::npos);
}

// Both users get through the SSH login and fail only at sudo: carol's password isn't enough for
// it, and ana logs in with a key, so there is no password to hand on.
TEST_F(Setup, SudoRefusals) {
  const fs::path ana_key = temp_dir() / "ana_key";
  sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + ana_key.string());
  authorize("ana", read_all(ana_key.string() + ".pub"));
  struct Case {
    SshTarget target;
    std::string message;
    std::string advice;
  };
  const Case cases[] = {
      {password_target("carol", kCarolPassword),
       "sudo didn't accept the password for \"carol\", or the user isn't allowed to use sudo.",
       "Check the password, or log in as root."},
      {key_file_target("ana", ana_key), "\"ana\" needs a password for sudo.",
       "Type the user's password in the sudo password box, or log in as root."},
  };
  for (const auto& c : cases) {
    const HostError error = error_of(run(c.target, options()));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.advice, c.advice);
  }
  // sudo is tried out before the upload, so a refusal leaves neither files on the server nor a
  // record here.
  EXPECT_EQ(setup_mktemps(), 0);
  EXPECT_TRUE(HostedServer::load_all(data_dir_).empty());
}

TEST_F(Setup, NoSystemdUploadsNothing) {
  // Takes away the folder that SetUp made, by which the machine counts as running systemd.
  fs::remove_all("/run/systemd/system");
  const auto snap = run(root_target(), options());
  const HostError error = error_of(snap);
  EXPECT_EQ(error.message, "This server (" + pretty_name() + ") doesn't use systemd, which Tovra's setup needs.");
  EXPECT_EQ(error.advice, "Ubuntu 22.04 or newer, Debian 11 or newer, Fedora, Rocky or Alma Linux all work.");
  EXPECT_EQ(setup_mktemps(), 0);
  ASSERT_FALSE(snap.steps.empty());
  // The failed check is also the last step: the upload never became one.
  EXPECT_EQ(snap.steps.back().text, "Checking the server");
  EXPECT_EQ(snap.steps.back().state, StepState::Failed);
}

TEST_F(Setup, RestoreFromABackupOfARealCommunity) {
  // A community made by the real server program, laid out as a backup.
  const fs::path made = temp_dir() / "made";
  // Any command on a new data folder creates the community; only the files it leaves are wanted,
  // so the printed links are dropped.
  sh(fmt::format("{} --data {} --public-host 127.0.0.1 --name Restored links >/dev/null", TOVRA_SERVER_PROGRAM,
                 made.string()));
  const fs::path backup = temp_dir() / "backup";
  // A backup uses its own layout, so the database and the identity files are renamed and sorted
  // into folders here.
  put(made / "tovra.db", backup / "database/latest.db", 0600);
  put(made / "server-cert.der", backup / "identity/server-cert.der", 0644);
  put(made / "server-key.der", backup / "identity/server-key.der", 0600);
  // A stored file the community knows of (the server removes files its
  // database doesn't name when it starts).
  const std::string stored = "0123456789abcdef0123456789abcdef";
  write_file(backup / "files" / stored, "picture bytes");
  // The row must agree with the file written above: its id is the file name, and 13 is the length
  // of "picture bytes".
  sh(fmt::format("sqlite3 {} \"INSERT INTO files (id, owner, kind, name, mime, size, created_at) VALUES "
                 "('{}', 'someone', 0, 'p.png', 'image/png', 13, 1)\"",
                 (backup / "database/latest.db").string(), stored));

  InstallOptions o = options();
  o.restore_from = backup;
  const auto snap = run(root_target(), o);
  const SetupDone& done = done_of(snap);
  // options() was called without a name, so this one can only come from the restored database.
  EXPECT_EQ(done.name, "Restored");
  EXPECT_TRUE(done.reachable);
  const auto steps = step_texts(snap);
  // Fatal, because steps[3] is read next. The backup is uploaded right after connecting, checking
  // and uploading the program.
  ASSERT_GE(steps.size(), 5u);
  EXPECT_TRUE(steps[3].starts_with("Uploading the backup (")) << steps[3];
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Putting the server back from its backup"), steps.end());

  const std::string cert = read_all(backup / "identity/server-cert.der");
  // The link must be pinned to the certificate from the backup. A newly made identity would have
  // another digest, and invite links handed out earlier would no longer match.
  const auto digest = quic::sha256({reinterpret_cast<const std::uint8_t*>(cert.data()), cert.size()});
  auto link = invite::parse(done.invite_link);
  ASSERT_TRUE(link.ok());
  EXPECT_TRUE(invite::fingerprint_matches(*link, digest));
  EXPECT_EQ(read_all(fs::path("/var/lib/tovra-server/files") / stored), "picture bytes");
  EXPECT_TRUE(paths_matching("/tmp/tovra-setup.*").empty());
}

TEST_F(Setup, FailuresLeaveNoTemporaryFolder) {
  // A backup folder without its database.
  const fs::path empty_backup = temp_dir();
  InstallOptions no_db = options();
  no_db.restore_from = empty_backup;
  const HostError archive = error_of(run(root_target(), no_db));
  EXPECT_EQ(archive.message,
            empty_backup.string() + " isn't a Tovra server backup (it has no database/latest.db).");
  // The folder on the server had already been made when the missing database was noticed, so this
  // run also proves that it is cleaned up.
  EXPECT_EQ(setup_mktemps(), 1);
  EXPECT_TRUE(paths_matching("/tmp/tovra-setup.*").empty());

  // A program that doesn't run on the machine.
  const fs::path broken = temp_dir();
  // Fails like a program that can't start; what it writes to stderr must come back at the end of
  // the message.
  write_file(broken / "tovra-server-linux-x86_64", "#!/bin/sh\necho 'no such machine' >&2\nexit 1\n", 0755);
  InstallOptions bad_program = options();
  bad_program.programs_dir = broken;
  const auto failed = run(root_target(), bad_program);
  const HostError script = error_of(failed);
  EXPECT_EQ(script.message, "The tovra-server program doesn't run on this machine (x86_64): no such machine");
  EXPECT_EQ(script.advice, kScriptAdvice);
  EXPECT_TRUE(logged(failed, "ERROR: " + script.message));
  EXPECT_TRUE(paths_matching("/tmp/tovra-setup.*").empty());

  // Stopped once logged in: nothing is uploaded.
  const int before = setup_mktemps();
  // Called on each repaint, this asks for the stop once the login line is the newest in the log,
  // which is after the checks of the login and before the upload.
  const auto stopped = run(root_target(), options(), [](Job& job) {
    const auto s = job.snapshot();
    if (!s.log.empty() && s.log.back().ends_with(", logged in as root")) job.request_stop();
  });
  const HostError stop = error_of(stopped);
  EXPECT_EQ(stop.message, "Stopped.");
  // Stopping was the user's own choice, so there is nothing to advise.
  EXPECT_FALSE(stop.advice);
  // Compared with the count from before, since the two runs above have already added to the log.
  EXPECT_EQ(setup_mktemps(), before);
  EXPECT_TRUE(paths_matching("/tmp/tovra-setup.*").empty());
  EXPECT_TRUE(HostedServer::load_all(data_dir_).empty());
}

TEST_F(Setup, WrongPasswordIsRetriedOnlyUntilTheCap) {
  InstallOptions o = options();
  o.retry_window = 60s;
  // Far shorter than the 60 s window, so the time taken shows which of the two limits ended the
  // attempts.
  o.timing.refused_cap = 500ms;
  o.timing.retry_pause = 100ms;
  const auto started = std::chrono::steady_clock::now();
  const auto snap = run(password_target("ana", "not her password"), o);
  const auto took = std::chrono::steady_clock::now() - started;
  const HostError error = error_of(snap);
  EXPECT_NE(error.advice.value_or("").find("Check the user name and password"), std::string::npos)
      << error.message;
  EXPECT_GE(took, 500ms);
  // Staying under the 60 s window proves that the cap applied; the wide margin allows for a slow
  // machine.
  EXPECT_LT(took, 40s);
  // Several attempts fit into 500 ms with pauses of 100 ms, yet the line may appear only once.
  EXPECT_EQ(std::count(snap.log.begin(), snap.log.end(), "The server is still starting up; trying again…"), 1);
}

// A machine the program can't run on is turned away before sudo is asked
// and before anything is uploaded: an ARM machine when this install has no
// ARM program, a C library older than the program's, or another one.
TEST_F(Setup, MachinesTheProgramCantRunOnGetNothing) {
  // Read from the built program, because the version it needs depends on the machine that built
  // it.
  const auto need = install::glibc_needed_by_file(TOVRA_SERVER_PROGRAM);
  ASSERT_TRUE(need);
  const std::string needs = "; Tovra's server program needs glibc " + need->text() + " or newer.";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> shims;  // /usr/local/bin stand-ins
    std::string message;
  };
  const Case cases[] = {
      {"arm64 without its program",
       {{"uname", "#!/bin/sh\nif [ \"$1\" = -m ]; then echo aarch64; else exec /usr/bin/uname \"$@\"; fi\n"}},
       "The Linux server program for aarch64 is missing from this Tovra install (" +
           (programs_ / "tovra-server-linux-aarch64").string() + "). Reinstall Tovra to get it back."},
      {"older C library", {{"getconf", "#!/bin/sh\necho 'glibc 2.28'\n"}},
       "This server runs x86_64 with C library glibc 2.28" + needs},
      {"musl",
       {{"getconf", "#!/bin/sh\nexit 1\n"},
        {"ldd", "#!/bin/sh\necho 'musl libc (x86_64)' >&2\necho 'Version 1.2.4' >&2\nexit 1\n"}},
       "This server runs x86_64 with C library musl 1.2.4" + needs},
  };
  for (const auto& c : cases) {
    for (const auto& [name, text] : c.shims) write_file("/usr/local/bin/" + name, text, 0755);
    const auto snap = run(password_target("ana", kAnaPassword), options());
    const HostError error = error_of(snap);
    EXPECT_EQ(error.message, c.message) << c.name;
    ASSERT_FALSE(snap.steps.empty());
    EXPECT_EQ(snap.steps.back().text, "Checking the server") << c.name;
    // Removed before the next case, where a leftover getconf or uname would give the wrong answer.
    for (const auto& shim : c.shims) fs::remove("/usr/local/bin/" + shim.first);
  }
  EXPECT_EQ(setup_mktemps(), 0);
  const std::string commands = read_all("/home/ana/commands.log");
  // "sudo -" covers both forms the setup uses, "sudo -S" and "sudo -n".
  EXPECT_EQ(commands.find("sudo -"), std::string::npos) << commands;
}

}  // namespace
}  // namespace tovra::host::e2e
