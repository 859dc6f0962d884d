// Config::save and the damaged-file mark it honours.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "proto/config.h"
#include "proto/config_damaged.h"
#include "proto/private_files.h"

namespace tovra {
namespace config_file {
namespace {

struct Marks {
  std::mutex mutex;  // guards `kept`; never held while waiting on anything else
  struct Kept {
    std::filesystem::path path;  // the name promised to the caller
    std::string stem;            // "config.damaged-{stamp}", to count on from
  };
  std::map<std::filesystem::path, Kept> kept;  // by folder
};

Marks& marks() {
  static Marks m;
  return m;
}

// One spelling per folder, however the caller wrote it.
std::filesystem::path folder_key(const std::filesystem::path& dir) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(dir, ec);
  if (!ec) return canonical;
  auto absolute = std::filesystem::absolute(dir, ec);
  return (ec ? dir : absolute).lexically_normal();
}

std::string stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// "config.damaged-{stamp}.json", then "-2", "-3" ... before ".json".
std::filesystem::path candidate(const std::filesystem::path& dir, const std::string& stem, int n) {
  return dir / (n == 1 ? stem + ".json" : fmt::format("{}-{}.json", stem, n));
}

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::filesystem::path mark_damaged(const std::filesystem::path& data_dir) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  auto key = folder_key(data_dir);
  auto found = m.kept.find(key);
  if (found != m.kept.end()) return found->second.path;
  const std::string stem = "config.damaged-" + stamp_now();
  std::filesystem::path kept;
  for (int n = 1;; ++n) {
    kept = candidate(data_dir, stem, n);
    if (!exists_no_follow(kept)) break;
  }
  m.kept.emplace(key, Marks::Kept{kept, stem});
  return kept;
}

Status set_aside_if_marked(const std::filesystem::path& data_dir) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  auto found = m.kept.find(folder_key(data_dir));
  if (found == m.kept.end()) return {};

  const std::filesystem::path from = data_dir / "config.json";
  if (!exists_no_follow(from)) {
    m.kept.erase(found);
    return {};
  }
  const Marks::Kept& kept = found->second;
  for (int n = 1; n < 10000; ++n) {
    // The promised name first, then the next free "-N" form.
    const auto to = n == 1 ? kept.path : candidate(data_dir, kept.stem, n);
    // Never replaces an existing file: an earlier kept copy stays too.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      m.kept.erase(found);
      return {};
    }
    if (errno != EEXIST) return make_error(fmt::format("keeping {}: {}", from.string(), std::strerror(errno)));
  }
  return make_error(fmt::format("keeping {}: {}", from.string(), std::strerror(EEXIST)));
}

}  // namespace config_file

Status Config::save(const std::filesystem::path& data_dir, const Config& config) {
  if (auto made = state::create_private_folder(data_dir); !made) return made;
  auto text = config.serialize();
  if (!text) return text.error();
  if (auto kept = config_file::set_aside_if_marked(data_dir); !kept) return kept;
  return state::write_atomic(data_dir / "config.json", *text);
}

}  // namespace tovra
