// Everything a setup does on the machine once logged in: look around, settle
// sudo, upload into a fresh temporary folder, run the install script as
// root, follow its lines, clean up.
#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "host/install.h"
#include "host/install_script.h"
#include "host/lossy_text.h"
#include "host/restore_tar.h"
#include "host/server_programs.h"
#include "proto/crypto/bytes.h"
#include "proto/read_file.h"

namespace tovra::host::install {
namespace {

namespace fs = std::filesystem;
using Outcome = Result<InstallReport, HostError>;

constexpr const char* kUploadAdvice = "Check that the server's disk isn't full, then try again.";
constexpr const char* kScriptAdvice =
    "The details are in the log below. Fix the problem on the server and try again: running the setup again is "
    "safe.";

// A view without a copy: the text must outlive every use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The password and a newline as a command's input; wiped when it ends.
class PasswordInput {
 public:
  // sudo -S reads the password from its input up to the newline.
  explicit PasswordInput(const SecretText& password) : bytes_(password.reveal() + "\n") {}
  // Wipes the capacity and not just the size, so bytes of the buffer behind the current text are
  // cleared too.
  ~PasswordInput() { crypto::wipe(bytes_.data(), bytes_.capacity()); }
  // Without copies there is one buffer to wipe, and the spans from bytes() keep pointing into a
  // living object.
  PasswordInput(const PasswordInput&) = delete;
  PasswordInput& operator=(const PasswordInput&) = delete;
  std::span<const std::uint8_t> bytes() const { return bytes_of(bytes_); }

 private:
  std::string bytes_;
};

// Runs a command whose lines nobody follows.
HostResult<ssh::CommandOutput> run(ssh::SshSession& session, std::string_view command,
                                   std::span<const std::uint8_t> input = {}) {
  // The output is still collected in the result, which is where the callers read it. No stop check
  // is passed, so remove_folder can clean up after the user has stopped the job.
  return ssh::exec(session, command, input, [](std::string_view) {});
}

// For a command that couldn't be run to an answer. One that ran and failed comes back as a result
// with its exit status, which each caller checks itself.
HostError failed_command(const ChainError& e) { return HostError(e.full()); }

// The way to become root, or why there is none. Runs "sudo -n true" and
// "sudo -S -p '' true" as needed.
Result<SudoMode, HostError> settle_sudo(ssh::SshSession& session, const ssh::SshTarget& target,
                                        const LookAround& machine) {
  if (machine.root) return SudoMode{SudoMode::Root{}};
  if (!machine.has_sudo) {
    return HostError(fmt::format("\"{}\" isn't root, and this server has no sudo.", target.user))
        .with_advice("Log in as root instead, or install sudo and give this user sudo rights.");
  }
  // With -n sudo fails instead of asking, so this can't hang waiting for a password.
  auto no_password = run(session, "sudo -n true");
  if (!no_password) return failed_command(no_password.error());
  // A missing exit status doesn't equal 0, so it counts as a refusal and the password is tried
  // next.
  if (no_password->exit_status == 0u) return SudoMode{SudoMode::NoPassword{}};

  // Points into target, so the secret isn't copied until a mode is returned.
  const SecretText* password = nullptr;
  // A sudo password typed for this purpose wins over the login password; an empty one counts as
  // not given. A login by another method than a password leaves nothing to try.
  if (target.sudo_password && !target.sudo_password->empty()) {
    password = &*target.sudo_password;
  } else if (const auto* login = std::get_if<ssh::SshAuth::Password>(&target.auth.method)) {
    password = &login->password;
  }
  if (password == nullptr) {
    return HostError(fmt::format("\"{}\" needs a password for sudo.", target.user))
        .with_advice("Type the user's password in the sudo password box, or log in as root.");
  }
  const PasswordInput input(*password);
  // The empty prompt keeps sudo's question out of the output. Running true tests the password
  // without changing anything, so a wrong one shows up before the upload.
  auto checked = run(session, "sudo -S -p '' true", input.bytes());
  if (!checked) return failed_command(checked.error());
  if (checked->exit_status != 0u) {
    return HostError(
               fmt::format("sudo didn't accept the password for \"{}\", or the user isn't allowed to use sudo.",
                           target.user))
        .with_advice("Check the password, or log in as root.");
  }
  return SudoMode{SudoMode::Password{*password}};
}

// The program's bytes. Failure: "reading {path}: {system message}".
HostResult<std::string> read_program(const fs::path& path) {
  auto bytes = read_file_if_exists(path);
  if (!bytes) return ChainError(bytes.message());
  // A missing file isn't a read error here, so the system's "not found" text is put in to give the
  // failure the same form as the others.
  if (!bytes->has_value()) {
    return ChainError(std::error_code(ENOENT, std::generic_category()).message())
        .wrap(fmt::format("reading {}", path.string()));
  }
  return std::move(**bytes);
}

// Removes the temporary folder; its outcome doesn't matter.
void remove_folder(ssh::SshSession& session, const std::string& folder) {
  (void)run(session, fmt::format("rm -rf {}", ssh::shell_quote(folder)));
}

// Uploads in order, stopping at the first failure.
HostStatus upload_all(ssh::SshSession& session, Job& job, const std::string& folder,
                      std::string_view program, const std::optional<std::vector<std::uint8_t>>& archive) {
  // Holds the job by reference, which is fine as the uploads end before this function returns.
  const ssh::StopCheck stop = [&job] { return job.stop_requested(); };
  if (auto st = ssh::upload(session, folder + "/tovra-server", bytes_of(program), stop); !st) return st;
  if (archive) {
    job.step(fmt::format("Uploading the backup ({} MB)", megabytes(archive->size())));
    // install_command passes this file's path to the script, so the name has to agree with it.
    if (auto st = ssh::upload(session, folder + "/restore.tar", *archive, stop); !st) return st;
  }
  return ssh::upload(session, folder + "/" + kInstallScriptName, bytes_of(install_script()), stop);
}

}  // namespace

// The order keeps failures cheap: checks that only look come first, then sudo, then reading the
// local program, and only then is a folder made on the machine. Once its name is accepted, each
// way out has to go through remove_folder.
Outcome run_install(ssh::SshSession& session, const ssh::SshTarget& target, const InstallOptions& options,
                    Job& job) {
  job.step_str("Checking the server");
  auto looked = run(session, kLookAroundCommand);
  if (!looked) return failed_command(looked.error());
  auto machine = read_look_around(looked->stdout_text, looked->stderr_text);
  if (!machine) return machine.error();
  job.log(fmt::format("{} ({}), logged in as {}", machine->system, machine->processor, target.user));
  if (!machine->has_systemd) {
    return HostError(fmt::format("This server ({}) doesn't use systemd, which Tovra's setup needs.", machine->system))
        .with_advice("Ubuntu 22.04 or newer, Debian 11 or newer, Fedora, Rocky or Alma Linux all work.");
  }
  // Chosen before the C library check, because the version needed is read from this very file.
  auto program_path = server_binary_for_arch(options.programs_dir, machine->processor);
  if (!program_path) return HostError(program_path.error().full());
  // A machine whose C library is older than the program's is turned away
  // here, before sudo is asked and before anything is uploaded.
  auto c_library = run(session, kCLibraryCommand);
  if (!c_library) return failed_command(c_library.error());
  if (auto refused = check_c_library(machine->processor, read_c_library(c_library->stdout_text),
                                     glibc_needed_by_file(*program_path))) {
    return *std::move(refused);
  }

  auto sudo = settle_sudo(session, target, *machine);
  if (!sudo) return sudo.error();
  // The last look at the stop flag before anything is created on the machine, so there is nothing
  // to clean up yet.
  if (job.stop_requested()) return HostError("Stopped.");

  auto program = read_program(*program_path);
  if (!program) return HostError(program.error().full());
  job.step(fmt::format("Uploading Tovra Server ({} MB)", megabytes(program->size())));

  auto made = run(session, "mktemp -d /tmp/tovra-setup.XXXXXX");
  if (!made) return failed_command(made.error());
  auto folder = read_temp_folder(*made);
  // A name that wasn't accepted is not removed either, since it would end up in rm -rf.
  if (!folder) return folder.error();

  std::optional<std::vector<std::uint8_t>> archive;
  if (options.restore_from) {
    auto built = build_restore_tar(*options.restore_from);
    if (!built) {
      remove_folder(session, *folder);
      return HostError(built.error().full());
    }
    archive = std::move(built).value();
  }
  if (auto st = upload_all(session, job, *folder, *program, archive); !st) {
    remove_folder(session, *folder);
    // A stop also makes the upload fail, so the flag is read first; otherwise the user's own stop
    // would be reported as an upload error.
    if (job.stop_requested()) return HostError("Stopped.");
    return HostError(fmt::format("Uploading to the server failed: {}", st.error().full())).with_advice(kUploadAdvice);
  }

  const std::string command =
      install_command(*folder, options.public_host, options.port, options.name, archive.has_value(), *sudo);
  // Stays empty for root and for sudo without a password, and the command then gets no input. It
  // is declared out here because exec reads from its buffer until the script ends.
  std::optional<PasswordInput> input;
  if (const auto* p = std::get_if<SudoMode::Password>(&sudo->mode)) input.emplace(p->password);
  ScriptCapture capture;
  // The stop button closes the script's channel.
  auto ran = ssh::exec(
      session, command, input ? input->bytes() : std::span<const std::uint8_t>{},
      [&](std::string_view line) { parse_script_line(capture, job, line); }, [&job] { return job.stop_requested(); });
  // Done before the outcome is looked at, so success, failure and stop all remove the folder.
  remove_folder(session, *folder);
  // Read before ran, since a script cut off by the stop may look like a failed command.
  if (job.stop_requested()) return HostError("Stopped.");
  if (!ran) return failed_command(ran.error());

  // All three are needed. A script that ends with status 0 but printed no invite link falls
  // through to the failure below, with "exit code 0" in its text.
  if (capture.owner_link && capture.invite_link && ran->exit_status == 0u) {
    InstallReport report;
    // The script's name comes first, as the one in the options may be empty.
    report.name = capture.name ? *capture.name : options.name;
    // A blank owner link is replaced by the invite link, so check_reachable still has a link to
    // probe.
    report.owner_link = trim_white_space(*capture.owner_link).empty() ? *capture.invite_link : *capture.owner_link;
    report.invite_link = *capture.invite_link;
    report.warnings = std::move(capture.warnings);
    return report;
  }
  // The status can be absent, for example when a signal ended the script.
  const std::string code = ran->exit_status ? std::to_string(*ran->exit_status) : "unknown";
  // The script's own last error line says more than an exit code, so it is preferred.
  return HostError(capture.error ? *capture.error : fmt::format("The setup on the server failed (exit code {}).", code))
      .with_advice(kScriptAdvice);
}

}  // namespace tovra::host::install
