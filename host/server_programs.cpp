// Finding the server programs, choosing one, and the setup-by-hand export.
#include "host/server_programs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <system_error>

#include "host/install_script.h"
#include "host/lossy_text.h"

namespace tovra::host::install {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramPrefix = "tovra-server-linux-";

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

ChainError os_error(const std::error_code& ec, std::string context) {
  return ChainError(ec.message()).wrap(std::move(context));
}

std::optional<fs::path> own_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

fs::path server_programs_dir() {
  if (const char* env = ::getenv("TOVRA_VPS_DIR")) return fs::path(env);
  std::vector<fs::path> candidates;
  if (const auto own = own_folder()) {
    candidates.push_back(*own / "vps");
    candidates.push_back(*own / ".." / "lib" / "tovra" / "vps");
  }
  candidates.emplace_back("/usr/lib/tovra/vps");
  for (const auto& c : candidates) {
    if (is_regular(c / (std::string(kProgramPrefix) + "x86_64"))) return c;
  }
  return candidates.front();
}

HostResult<fs::path> server_binary_for_arch(const fs::path& folder, std::string_view processor) {
  const std::string name(trim_white_space(processor));
  std::string arch;
  if (name == "x86_64" || name == "amd64") {
    arch = "x86_64";
  } else if (name == "aarch64" || name == "arm64" || name == "armv8l") {
    arch = "aarch64";
  } else {
    return ChainError(fmt::format(
        "This server's processor ({}) isn't supported: Tovra needs a 64-bit x86 or ARM server.", name));
  }
  fs::path path = folder / (kProgramPrefix + arch);
  if (!is_regular(path)) {
    return ChainError(fmt::format(
        "The Linux server program for {} is missing from this Tovra install ({}). Reinstall Tovra to get it back.",
        arch, path.string()));
  }
  return path;
}

HostResult<std::vector<fs::path>> export_manual_setup(const fs::path& programs, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return os_error(ec, fmt::format("creating {}", target.string()));

  std::vector<fs::path> written;
  for (const char* arch : {"x86_64", "aarch64"}) {
    const std::string file = std::string(kProgramPrefix) + arch;
    const fs::path from = programs / file;
    if (!is_regular(from)) continue;
    const fs::path to = target / file;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    // copy_file keeps the mode of a new file only; an older copy keeps its own.
    if (!ec) fs::permissions(to, fs::status(from).permissions(), ec);
    if (ec) return os_error(ec, fmt::format("copying {}", from.string()));
    written.push_back(to);
  }
  if (written.empty()) {
    return ChainError(
        fmt::format("The Linux server programs are missing from this Tovra install ({}).", programs.string()));
  }

  const fs::path script = target / kInstallScriptName;
  const std::string_view bytes = install_script();
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      const int err = errno != 0 ? errno : EIO;
      return os_error(std::error_code(err, std::generic_category()), fmt::format("writing {}", script.string()));
    }
  }
  written.push_back(script);
  return written;
}

}  // namespace tovra::host::install
