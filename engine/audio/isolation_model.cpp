/*
 * Turns archive bytes into a checked Model in stages, and the first failure ends the load with its
 * error. read_entries unpacks the two wanted files into strings, parse_ini splits each into
 * sections of text values, and check_df and read_enhancer convert and check those values. Numbers
 * stay text until that last stage, so an error can quote what the file said. The stages share no
 * state beyond the results they pass on.
 */
#include "engine/audio/isolation_model.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace tovra::audio::dfn {
namespace {

using Entries = std::map<std::string, std::string>;
using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Dropping '\r' lets files with CRLF line ends parse like the others, since parse_ini splits at
// '\n' alone.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// On success both wanted entries are in the map, which load_model relies on when it calls at().
Result<Entries> read_entries(std::span<const std::uint8_t> bytes) {
  // The deleter frees the reader on every return path below.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), &archive_read_free);
  if (!a) return make_error("reading the archive: out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return make_error(fmt::format("reading the archive: {}", archive_error_string(a.get())));
  }
  Entries found;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    // libarchive also reads input that no filter claims, so a plain tar would get this far; the
    // filter nearest the tar reader must be gzip.
    if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return make_error("the archive is not gzip-compressed");
    }
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";
    if (name != kConfigEntry && name != kEnhancerEntry) {
      archive_read_data_skip(a.get());
      continue;
    }
    if (found.contains(name)) return make_error(fmt::format("{} appears twice", name));
    // Turns down an oversized entry from its header, before any data is read. The header may carry
    // no size, so the loop below counts the real bytes as well.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > la_int64_t(kMaxEntryBytes)) {
      return make_error(fmt::format("{} is larger than {} bytes", name, kMaxEntryBytes));
    }
    std::string data;
    char chunk[4096];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
      if (n < 0) return make_error(fmt::format("reading the archive: {}", archive_error_string(a.get())));
      if (n == 0) break;
      // Checked before appending, so data never exceeds the limit; an entry of exactly 65536 bytes
      // is accepted.
      if (data.size() + std::size_t(n) > kMaxEntryBytes) {
        return make_error(fmt::format("{} is larger than {} bytes", name, kMaxEntryBytes));
      }
      data.append(chunk, std::size_t(n));
    }
    found.emplace(std::move(name), std::move(data));
  }
  // The loop stops at any result other than ARCHIVE_OK, so a mere warning from libarchive also
  // fails the load; just a regular end of archive passes.
  if (r != ARCHIVE_EOF) {
    const char* why = archive_error_string(a.get());
    return make_error(fmt::format("reading the archive: {}", why != nullptr ? why : "damaged"));
  }
  for (const char* wanted : {kConfigEntry, kEnhancerEntry}) {
    if (!found.contains(wanted)) return make_error(fmt::format("{} is missing", wanted));
  }
  return found;
}

// "key = value" lines under "[section]" headers; '#' and ';' start comments.
Result<Sections> parse_ini(const std::string& entry, std::string_view text) {
  Sections sections;
  std::string current;
  int line_no = 0;
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = trim(text.substr(0, eol));
    // A last line without '\n' leaves nothing to parse, which ends the loop.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // Blank and comment lines count too, so the number in an error matches a text editor's.
    ++line_no;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = std::string(trim(line.substr(1, line.size() - 2)));
      // Creates the section even if no keys follow. Keys ahead of the first header land in the
      // section with the empty name.
      sections[current];
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) {
      return make_error(fmt::format("{}: line {} is not 'key = value'", entry, line_no));
    }
    // Splits at the first '=', so "a = b = c" gives key "a" and value "b = c". A repeated key
    // keeps its last value. Comments count only at the start of a line: "sr = 48000 ; x" keeps the
    // tail and later fails as a number.
    sections[current][std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
  }
  return sections;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "480x" parses as 480 but stops before the end, so it is
  // rejected, as are empty text and values too large for T.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<std::string> value_of(const std::string& entry, const Sections& s, const std::string& section,
                             const std::string& key) {
  auto sec = s.find(section);
  if (sec != s.end()) {
    auto it = sec->second.find(key);
    if (it != sec->second.end()) return it->second;
  }
  return make_error(fmt::format("{}: [{}] {} is missing", entry, section, key));
}

Status check_df(const Sections& s) {
  // The struct's default values serve as the expected ones, so changing a default changes which
  // archives load.
  const DfConfig want;
  const std::pair<const char*, int> fields[] = {
      {"sr", want.sr},           {"fft_size", want.fft_size}, {"hop_size", want.hop_size},
      {"nb_erb", want.nb_erb},   {"nb_df", want.nb_df},       {"df_order", want.df_order},
      {"df_lookahead", want.df_lookahead}, {"lsnr_min", want.lsnr_min}, {"lsnr_max", want.lsnr_max}};
  for (auto [key, expected] : fields) {
    auto text = value_of(kConfigEntry, s, "df", key);
    if (!text) return text.error();
    auto v = parse_number<long long>(*text);
    // Compares numbers rather than text, so "0480" passes for 480.
    if (!v || *v != expected) {
      return make_error(fmt::format("{}: [df] {} is {}, expected {}", kConfigEntry, key, *text, expected));
    }
  }
  return {};
}

Result<EnhancerParams> read_enhancer(const Sections& s) {
  EnhancerParams p;
  struct Field {
    const char* key;
    float* out;
    float lo, hi;
  };
  // Read as a float so that it fits the same table as the other fields.
  float min_width = 0.0f;
  const Field fields[] = {{"noise_smoothing", &p.noise_smoothing, 0.0f, 1.0f},
                          {"speech_margin_db", &p.speech_margin_db, 0.0f, 40.0f},
                          {"noise_rise_db_per_s", &p.noise_rise_db_per_s, 0.0f, 60.0f},
                          {"snr_smoothing", &p.snr_smoothing, 0.0f, 1.0f},
                          {"erb_min_width", &min_width, 1.0f, 15.0f}};
  for (const Field& f : fields) {
    auto text = value_of(kEnhancerEntry, s, "enhancer", f.key);
    if (!text) return text.error();
    auto v = parse_number<float>(*text);
    // Both bounds are inclusive. The negated form also rejects NaN, which from_chars accepts as
    // "nan" and which fails every comparison.
    if (!v || !(*v >= f.lo && *v <= f.hi)) {
      return make_error(fmt::format("{}: [enhancer] {} is out of range ({})", kEnhancerEntry, f.key, *text));
    }
    *f.out = *v;
  }
  // Drops the fraction, so 2.7 becomes 2; the range check has already kept it within 1 to 15.
  p.erb_min_width = int(min_width);
  return p;
}

}  // namespace

Result<Model> load_model(std::span<const std::uint8_t> archive) {
  auto entries = read_entries(archive);
  if (!entries) return entries.error();
  auto config = parse_ini(kConfigEntry, entries->at(kConfigEntry));
  if (!config) return config.error();
  if (auto ok = check_df(*config); !ok) return ok.error();
  auto enhancer_ini = parse_ini(kEnhancerEntry, entries->at(kEnhancerEntry));
  if (!enhancer_ini) return enhancer_ini.error();
  auto enhancer = read_enhancer(*enhancer_ini);
  if (!enhancer) return enhancer.error();
  // check_df has proved the file's values equal to the defaults, so a fresh DfConfig stands for
  // them.
  return Model{DfConfig{}, *enhancer};
}

}  // namespace tovra::audio::dfn
