/*
 * Both texts are checked before anything is opened, so a fault comes back as an error and Hunspell
 * never sees the text. Texts that pass are written to one memory file each, and Hunspell is
 * constructed from their paths while both files are still open. One process-wide mutex covers
 * constructing and destroying Hunspell objects; lookups run without it.
 */
#include "app/spell/hunspell_dictionary.h"

#include <hunspell.hxx>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace tovra::spell {
namespace {

// An anonymous memory file holding a text; closed with the object.
class MemoryFile {
 public:
  // write may take fewer bytes than asked, so the loop goes on from `done` until the whole text is
  // in. An empty text gives an empty file.
  static Result<MemoryFile> make(const char* name, std::string_view text) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return make_error(fmt::format("couldn't make a memory file: {}", std::strerror(errno)));
    // The descriptor gets its owner before the first write, so the error return below closes it
    // too.
    MemoryFile f(fd);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        // An interrupted write stored nothing, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return make_error(fmt::format("couldn't fill a memory file: {}", std::strerror(errno)));
      }
      done += static_cast<std::size_t>(n);
    }
    return f;
  }
  // The source is left with -1, which its destructor skips; otherwise the descriptor would be
  // closed twice.
  MemoryFile(MemoryFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  MemoryFile& operator=(MemoryFile&&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Valid only while this object lives. Opening the path starts at offset 0 whatever was written
  // through fd_, so no rewind is needed.
  std::string path() const { return fmt::format("/proc/self/fd/{}", fd_); }

 private:
  explicit MemoryFile(int fd) : fd_(fd) {}
  int fd_;
};

// Splits at runs of blanks and tabs, so "SFX  A Y 3" gives four fields and a blank line none. The
// views point into the caller's text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole field must be a number: "12x", "+3", "-1" and a value too large for long all give
// nullopt.
std::optional<long> count_of(std::string_view s) {
  long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
}

// Empty lines are kept, so index + 1 is the line number in error texts. A final newline adds no
// extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Left in place, the mark would stick to the first field, and neither a count nor a keyword would
// be recognised there.
std::string_view without_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

}  // namespace

Result<void> check_word_list(std::string_view words) {
  const auto lines = lines_of(without_bom(words));
  if (lines.empty()) return make_error("the word list is empty");
  const auto f = fields(lines.front());
  // Zero is refused as well. The count is not compared with the number of lines that follow.
  if (f.empty() || !count_of(f.front()) || *count_of(f.front()) == 0)
    return make_error("line 1 of the word list: no entry count");
  return {};
}

// One index walks the lines. A header consumes its own rows by moving that index, so the outer
// loop resumes after the table. Keywords not handled here pass unchecked, and the first fault ends
// the walk.
Result<void> check_affix_text(std::string_view affix) {
  // Constant arrays, not sets: nothing to destroy at exit while a detached
  // loader thread may still be checking a file (a static set was freed
  // under it).
  static constexpr std::string_view kTables[] = {"REP",          "MAP", "ICONV", "OCONV", "PHONE", "BREAK",
                                                 "COMPOUNDRULE", "CHECKCOMPOUNDPATTERN", "AF", "AM"};
  static constexpr std::string_view kEncodings[] = {
      "UTF-8", "ISO8859-1", "ISO8859-2", "ISO8859-3", "ISO8859-4", "ISO8859-5", "ISO8859-6", "ISO8859-7",
      "ISO8859-8", "ISO8859-9", "ISO8859-10", "ISO8859-13", "ISO8859-14", "ISO8859-15", "KOI8-R", "KOI8-U",
      "microsoft-cp1251", "ISCII-DEVANAGARI", "TIS620-2533"};
  auto listed = [](const auto& list, std::string_view key) {
    return std::find(std::begin(list), std::end(list), key) != std::end(list);
  };
  const auto lines = lines_of(without_bom(affix));
  std::set<std::string> seen_tables;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto f = fields(lines[i]);
    if (f.empty() || f.front().starts_with('#')) continue;
    const std::string_view key = f.front();
    // Taken before the index moves, so "ends early" names the header's line while a corrupt row is
    // reported at its own.
    const std::size_t line_no = i + 1;
    if (key == "SET") {
      // The name must match exactly, including case. A text with no SET line passes.
      if (f.size() < 2 || !listed(kEncodings, f[1]))
        return make_error(fmt::format("line {} of the affix file: unknown encoding", line_no));
    } else if (key == "PFX" || key == "SFX") {
      // A header reads like "SFX A Y 3": key, flag, Y or N, number of entries. An entry beyond the
      // announced number lands here as well and fails, because its third field is not Y or N.
      if (f.size() < 4 || (f[2] != "Y" && f[2] != "N") || !count_of(f[3]))
        return make_error(fmt::format("line {} of the affix file: {} header is corrupt", line_no, key));
      const long n = *count_of(f[3]);
      for (long k = 0; k < n; ++k) {
        ++i;
        while (i < lines.size() && fields(lines[i]).empty()) ++i;
        if (i >= lines.size())
          return make_error(fmt::format("line {} of the affix file: {} {} ends early", line_no, key, f[1]));
        const auto e = fields(lines[i]);
        // Four fields are the minimum, so an entry may leave out the condition that would come
        // fifth.
        if (e.size() < 4 || e[0] != key || e[1] != f[1])
          return make_error(fmt::format("line {} of the affix file: {} {} entry is corrupt", i + 1, key, f[1]));
      }
    } else if (listed(kTables, key)) {
      // The first line of a table names its length; its rows repeat the key.
      if (seen_tables.contains(std::string(key))) continue;
      // From here on a line with this key is taken as a row, not as a second header.
      seen_tables.emplace(key);
      if (f.size() < 2 || !count_of(f[1]))
        return make_error(fmt::format("line {} of the affix file: {} table has no length", line_no, key));
      const long n = *count_of(f[1]);
      for (long k = 0; k < n; ++k) {
        // Unlike in PFX and SFX blocks, comment lines between rows are skipped and not counted.
        ++i;
        while (i < lines.size() && (fields(lines[i]).empty() || fields(lines[i]).front().starts_with('#'))) ++i;
        if (i >= lines.size())
          return make_error(fmt::format("line {} of the affix file: {} table ends early", line_no, key));
        const auto e = fields(lines[i]);
        if (e.size() < 2 || e[0] != key)
          return make_error(fmt::format("line {} of the affix file: {} table row is corrupt", i + 1, key));
      }
    }
  }
  return {};
}

namespace {

// The library makes its character tables with the first dictionary and frees
// them with the last, counting dictionaries without a lock: two made or
// dropped at once could lose a table or free it under one still in use.
constinit std::mutex tables_mutex;

}  // namespace

// Both memory files live until the return, past the constructor that opens them by path.
Result<std::unique_ptr<HunspellDictionary>> HunspellDictionary::build(std::string_view affix, std::string_view words) {
  if (auto ok = check_affix_text(affix); !ok) return ok.error();
  if (auto ok = check_word_list(words); !ok) return ok.error();
  auto aff = MemoryFile::make("tovra-affix", affix);
  if (!aff) return aff.error();
  auto dic = MemoryFile::make("tovra-words", words);
  if (!dic) return dic.error();
  std::unique_ptr<Hunspell> h;
  {
    // Checking and copying the texts stay outside the lock, so parallel loads wait for each other
    // only while Hunspell parses.
    std::lock_guard lock(tables_mutex);
    h = std::make_unique<Hunspell>(aff->path().c_str(), dic->path().c_str());
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<HunspellDictionary>(new HunspellDictionary(std::move(h)));
}

HunspellDictionary::HunspellDictionary(std::unique_ptr<Hunspell> h) : hunspell_(std::move(h)) {}
HunspellDictionary::~HunspellDictionary() {
  std::lock_guard lock(tables_mutex);
  // Reset by hand because members are destroyed after the body, when the lock would already be
  // released.
  hunspell_.reset();
}

// Takes no lock: the mutex does not protect lookups, so the caller must keep to one thread at a
// time for each dictionary.
bool HunspellDictionary::spell(const std::string& word) { return hunspell_->spell(word); }

std::vector<std::string> HunspellDictionary::suggest(const std::string& word) { return hunspell_->suggest(word); }

}  // namespace tovra::spell
