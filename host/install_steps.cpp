// The pure pieces of a setup: reading the look-around output and mktemp's
// answer, the size in the upload step, the install command, the script's
// lines.
#include <fmt/format.h>

#include "host/install.h"
#include "host/install_script.h"
#include "host/lossy_text.h"

namespace tovra::host::install {
namespace {

constexpr std::string_view kTempPrefix = "/tmp/tovra-setup.";
constexpr std::size_t kTempSuffixMin = 6;

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string trimmed(std::string_view bytes) { return std::string(trim_white_space(lossy_utf8(bytes))); }

// Whether `line` starts with `prefix`; `rest` is what follows it.
bool take_prefix(std::string_view line, std::string_view prefix, std::string_view& rest) {
  if (!line.starts_with(prefix)) return false;
  rest = line.substr(prefix.size());
  return true;
}

}  // namespace

const char* const kLookAroundCommand =
    "uname -m; id -u; (. /etc/os-release 2>/dev/null && echo \"$PRETTY_NAME\") || uname -s; "
    "if [ -d /run/systemd/system ]; then echo systemd; else echo no-systemd; fi; "
    "if command -v sudo >/dev/null 2>&1; then echo sudo; else echo no-sudo; fi";

Result<LookAround, HostError> read_look_around(std::string_view stdout_text, std::string_view stderr_text) {
  const std::string out = lossy_utf8(stdout_text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    lines.emplace_back(trim_white_space(std::string_view(out).substr(start, nl - start)));
    start = nl + 1;
  }
  if (lines.size() < 5) {
    return HostError(
        fmt::format("couldn't look around on the server: {}{}", trimmed(stdout_text), trimmed(stderr_text)));
  }
  LookAround l;
  l.processor = lines[0];
  l.root = lines[1] == "0";
  l.system = lines[2];
  l.has_systemd = lines[3] == "systemd";
  l.has_sudo = lines[4] == "sudo";
  return l;
}

const char* const kCLibraryCommand = "getconf GNU_LIBC_VERSION 2>/dev/null || ldd --version 2>&1 | head -n 2";

std::string HostCLibrary::text() const { return version_text.empty() ? name : name + " " + version_text; }

std::optional<HostCLibrary> read_c_library(std::string_view stdout_text) {
  const std::string out = lossy_utf8(stdout_text);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < out.size();) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(trim_white_space(std::string_view(out).substr(start, nl - start)));
    start = nl + 1;
  }
  if (lines.empty()) return std::nullopt;
  const std::string_view first = lines[0];
  const auto last_word = [](std::string_view line) {
    const std::size_t space = line.find_last_of(" \t");
    return space == std::string_view::npos ? line : line.substr(space + 1);
  };
  // getconf: "glibc 2.36".
  const auto library = [](std::string name, std::string_view version) {
    return HostCLibrary{std::move(name), parse_c_library_version(version), std::string(version)};
  };
  if (first.starts_with("glibc ")) return library("glibc", last_word(first));
  // ldd: "ldd (Debian GLIBC 2.36-9+deb12u4) 2.36", "ldd (GNU libc) 2.39".
  if (first.starts_with("ldd ") &&
      (first.find("GLIBC") != std::string_view::npos || first.find("GNU libc") != std::string_view::npos)) {
    return library("glibc", last_word(first));
  }
  // musl's ldd: "musl libc (x86_64)", then "Version 1.2.4".
  if (first.starts_with("musl libc")) {
    return library("musl", lines.size() > 1 && lines[1].starts_with("Version ") ? last_word(lines[1]) : "");
  }
  return std::nullopt;
}

std::optional<HostError> check_c_library(std::string_view processor, const std::optional<HostCLibrary>& host,
                                         const std::optional<CLibraryVersion>& need) {
  if (!need || !host) return std::nullopt;
  if (host->name == "glibc" && (!host->version || *host->version >= *need)) return std::nullopt;
  // Releases whose C library is new enough for what this build needs.
  const bool current_releases = *need <= CLibraryVersion{2, 35};
  return HostError(fmt::format("This server runs {} with C library {}; Tovra's server program needs glibc {} or newer.",
                               trim_white_space(processor), host->text(), need->text()))
      .with_advice(current_releases ? "Ubuntu 22.04 or newer and Debian 12 or newer work."
                                    : "Use a newer release of the server's Linux system.");
}

Result<std::string, HostError> read_temp_folder(const ssh::CommandOutput& mktemp) {
  const std::string folder = trimmed(mktemp.stdout_text);
  bool good = mktemp.exit_status == 0u && folder.starts_with(kTempPrefix) &&
              folder.size() >= kTempPrefix.size() + kTempSuffixMin;
  for (std::size_t i = kTempPrefix.size(); good && i < folder.size(); ++i) good = letter_or_digit(folder[i]);
  if (!good) {
    return HostError(
        fmt::format("Couldn't make a temporary folder on the server: {}", trimmed(mktemp.stderr_text)));
  }
  return folder;
}

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

std::string install_command(std::string_view folder, std::string_view public_host, std::uint16_t port,
                            std::string_view name, bool restore, const SudoMode& sudo) {
  const std::string dir(folder);
  std::string command = fmt::format("sh {} --binary {} --public-host {} --port {}",
                                    ssh::shell_quote(dir + "/" + kInstallScriptName),
                                    ssh::shell_quote(dir + "/tovra-server"), ssh::shell_quote(public_host), port);
  const std::string_view trimmed_name = trim_white_space(name);
  if (!trimmed_name.empty()) command += " --name " + ssh::shell_quote(trimmed_name);
  if (restore) command += " --restore " + ssh::shell_quote(dir + "/restore.tar");
  if (std::holds_alternative<SudoMode::NoPassword>(sudo.mode)) return "sudo -n " + command;
  if (std::holds_alternative<SudoMode::Password>(sudo.mode)) return "sudo -S -p '' " + command;
  return command;
}

void parse_script_line(ScriptCapture& capture, Job& job, std::string_view line) {
  std::string_view rest;
  if (take_prefix(line, "==> ", rest)) {
    job.step_str(rest);
  } else if (take_prefix(line, "WARNING: ", rest)) {
    capture.warnings.emplace_back(rest);
    job.log_str(line);
  } else if (take_prefix(line, "ERROR: ", rest)) {
    capture.error = std::string(rest);
    job.log_str(line);
  } else if (take_prefix(line, "TOVRA_OWNER_LINK=", rest)) {
    capture.owner_link = std::string(rest);
  } else if (take_prefix(line, "TOVRA_INVITE_LINK=", rest)) {
    capture.invite_link = std::string(rest);
  } else if (take_prefix(line, "TOVRA_NAME=", rest)) {
    capture.name = std::string(rest);
  } else if (!line.starts_with("TOVRA_")) {
    job.log_str(line);
  }
}

}  // namespace tovra::host::install
