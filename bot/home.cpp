#include "bot/home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "engine/state/mentions.h"
#include "proto/text.h"
#include "proto/unique_fd.h"

namespace tovra::bot {
namespace {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string home_folder_name(std::string_view name) {
  const std::string lower = state::lower_case(name);
  std::string out = "tovra-bot-";
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t start = pos;
    auto cp = text::decode_utf8(lower, pos);
    if (!cp) {
      // Not text: a byte that cannot be a separator is kept; the folder name
      // stays one component either way.
      const unsigned char c = static_cast<unsigned char>(lower[pos]);
      out += (c < 0x20 || c == '/' || c == 0x7F) ? '-' : lower[pos];
      ++pos;
      continue;
    }
    if (*cp == U' ' || *cp == U'/' || is_control(*cp))
      out += '-';
    else
      out.append(lower, start, pos - start);
  }
  return out;
}

std::filesystem::path temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  return "/tmp";
}

Result<std::filesystem::path> make_home(const std::filesystem::path& dir) {
  const auto refused = [&] { return make_error(fmt::format("{} is not a private folder of this user", dir.string())); };
  if (dir.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return make_error(fmt::format("creating {}: {}", dir.parent_path().string(), ec.message()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error(fmt::format("creating {}: {}", dir.string(), std::strerror(errno)));
  // Whatever stands at the path now: never followed when it is a symlink,
  // and checked on the open folder itself, so a swap after the check cannot
  // redirect the mode change.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return refused();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return refused();
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return make_error(fmt::format("creating {}: {}", dir.string(), std::strerror(errno)));
  return dir;
}

}  // namespace tovra::bot
