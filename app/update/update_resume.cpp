/*
 * Carries a server key, an optional channel and a time across a restart as one small JSON record.
 * Writing builds the text from a Resume and replaces the file with it. Reading takes in the whole
 * file, removes it, and only then parses the text and tests its age, so a refused record is gone
 * as well. Any refusal gives none, with no reason.
 */
#include "app/update/update_resume.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "proto/json_value.h"
#include "proto/json_writer.h"

namespace tovra::update {
namespace fs = std::filesystem;
namespace {

// The record, or none: the required keys once each, of their kinds; other
// keys are ignored.
std::optional<Resume> parse_resume(std::string_view text) {
  json::Arena arena;
  json::Value root;
  if (!json::parse(text, arena, root).ok() || !root.is_object()) return std::nullopt;
  Resume r;
  bool key = false, channel = false, saved = false;
  for (const json::Pair& p : root.members()) {
    const json::Value& v = p.value;
    if (p.key == "server_key") {
      if (key || v.kind() != json::Kind::Text) return std::nullopt;
      r.server_key = std::string(v.as_text());
      key = true;
    } else if (p.key == "channel_id") {
      // A null channel counts as seen too, so a second channel_id refuses the record even after
      // null.
      if (channel) return std::nullopt;
      channel = true;
      // An unsigned value is taken only up to INT64_MAX: 9223372036854775808 refuses the record
      // instead of turning negative.
      if (v.kind() == json::Kind::Signed)
        r.channel_id = v.as_signed();
      else if (v.kind() == json::Kind::Unsigned && v.as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
        r.channel_id = static_cast<std::int64_t>(v.as_unsigned());
      else if (!v.is_null())
        return std::nullopt;
    } else if (p.key == "saved_at") {
      if (saved || v.kind() != json::Kind::Unsigned) return std::nullopt;
      r.saved_at = v.as_unsigned();
      saved = true;
    }
  }
  if (!key || !saved) return std::nullopt;
  return r;
}

}  // namespace

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count would wrap to a huge unsigned time.
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::string resume_json(const Resume& r) {
  json::Writer w;
  w.begin_object();
  w.key("server_key");
  w.string(r.server_key);
  w.key("channel_id");
  if (r.channel_id)
    w.signed_integer(*r.channel_id);
  else
    w.null();
  w.key("saved_at");
  w.unsigned_integer(r.saved_at);
  w.end_object();
  return w.take();
}

void write_resume(const fs::path& data_dir, std::string_view server_key, std::optional<std::int64_t> channel_id,
                  std::uint64_t now) {
  std::ofstream out(data_dir / kResumeFile, std::ios::binary | std::ios::trunc);
  out << resume_json(Resume{std::string(server_key), channel_id, now});
}

std::optional<Resume> read_resume(const fs::path& data_dir, std::uint64_t now) {
  const fs::path file = data_dir / kResumeFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool read_ok = !in.bad();
  in.close();
  // Read once: gone whatever it held.
  std::error_code ec;
  // With ec a failed removal doesn't throw, and the record just read is still used.
  fs::remove(file, ec);
  if (!read_ok) return std::nullopt;
  auto r = parse_resume(text);
  if (!r) return std::nullopt;
  // A future stamp would wrap in unsigned subtraction and look ancient, so it gives 0. Saved at
  // 1000, a record passes at 1599 (age 599) and is refused at 1600.
  const std::uint64_t age = now > r->saved_at ? now - r->saved_at : 0;
  if (age >= kResumeValidSeconds) return std::nullopt;
  return r;
}

}  // namespace tovra::update
