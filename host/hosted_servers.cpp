/*
 * Keeps the list of set-up servers as JSON text in one file and changes it under one process-wide
 * mutex. upsert and remove_droplet read the whole file through read_records and parse, edit the
 * list in memory and write it back through format and save_unlocked; a failed read ends them
 * before the write. save_all skips the read and writes the list it is given. Reading goes through
 * the RecordInfo tables, while format spells the keys out by hand, so the two have to be kept in
 * step.
 */
#include "host/hosted_servers.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "proto/json_codec.h"
#include "proto/json_value.h"
#include "proto/pretty_json_writer.h"
#include "proto/private_files.h"
#include "proto/read_file.h"

namespace tovra {
namespace json {

template <>
struct RecordInfo<host::HostedServer> {
  using H = host::HostedServer;
  static constexpr std::string_view name = "HostedServer";
  // Default lets a key be absent, so a file without it still loads. A field added here but not in
  // format would be read once and then dropped by the next save.
  static constexpr std::array fields{
      field<&H::name>("name", Default),
      field<&H::host>("host", Default),
      field<&H::port>("port", Default),
      field<&H::provider>("provider", Default),
      field<&H::ssh_user>("ssh_user", Default),
      field<&H::ssh_port>("ssh_port", Default),
      field<&H::droplet_id>("droplet_id", Default),
      field<&H::region>("region", Default),
      field<&H::size>("size", Default),
      field<&H::invite_link>("invite_link", Default),
      field<&H::host_key>("host_key", Default),
      field<&H::created_ms>("created_ms", Default),
      field<&H::installed>("installed", Default),
  };
};

template <>
struct RecordInfo<host::Records> {
  static constexpr std::string_view name = "Records";
  static constexpr std::array fields{field<&host::Records::servers>("servers", Default)};
};

}  // namespace json

namespace host {
namespace {

namespace fs = std::filesystem;

// Serialises every read-change-write of the file within this process.
std::mutex& file_mutex() {
  // Built on first use, which the language makes thread-safe. It isn't recursive: a function that
  // holds it must call save_unlocked, since save_all would lock it a second time.
  static std::mutex mu;
  return mu;
}

fs::path file_in(const fs::path& folder) { return folder / kHostedServersFile; }

void text_or_null(json::PrettyWriter& w, const std::optional<std::string>& v) {
  // An empty string is written as "" and not as null, so it stays distinct from an absent value.
  if (v) {
    w.string(json::valid_utf8_or_replacement(*v));
  } else {
    w.null();
  }
}

// The records in the file; none when it does not exist. Fails when it can't
// be read or is damaged.
HostResult<std::vector<HostedServer>> read_records(const fs::path& folder) {
  const fs::path path = file_in(folder);
  auto bytes = read_file_if_exists(path);
  if (!bytes) return ChainError(bytes.message());
  // Three outcomes are kept apart: a failed read is an error, a missing file is an empty list, and
  // a file that exists goes to the parser even when it has no bytes.
  if (!bytes->has_value()) return std::vector<HostedServer>{};
  auto records = hosted::parse(**bytes);
  if (!records) return ChainError(records.error()).wrap(fmt::format("{} is damaged and was left as it is", path.string()));
  return std::move(records->servers);
}

// The caller holds file_mutex, from before its read where it has one; otherwise two changes could
// start from the same list and the later write would lose the earlier one.
HostStatus save_unlocked(const fs::path& folder, const std::vector<HostedServer>& servers) {
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(folder, ec);
  if (ec) return ChainError(ec.message()).wrap(fmt::format("creating {}", folder.string()));
  const fs::path path = file_in(folder);
  auto written = state::write_atomic(path, hosted::format(Records{servers}));
  if (!written) {
    // The rename is reported under the final file's name.
    constexpr std::string_view kReplacing = "replacing ";
    std::string text = written.message();
    if (text.starts_with(kReplacing)) text = "writing " + text.substr(kReplacing.size());
    return ChainError(std::move(text));
  }
  return host_ok();
}

// Two different droplet ids never match, even at the same host and port. With id 7 in the new
// record, an old record with id 8 is passed over, while one without an id matches by host and
// port. An empty host matches nothing by address.
bool matches(const HostedServer& existing, const HostedServer& r) {
  if (r.droplet_id) {
    if (existing.droplet_id) return *existing.droplet_id == *r.droplet_id;
    return !r.host.empty() && existing.host == r.host && existing.port == r.port;
  }
  return !r.host.empty() && existing.host == r.host && existing.port == r.port;
}

}  // namespace

namespace hosted {

std::string format(const Records& records) {
  json::PrettyWriter w(256 + records.servers.size() * 400);
  w.begin_object();
  w.key("servers");
  w.begin_array();
  for (const auto& s : records.servers) {
    w.begin_object();
    w.key("name");
    w.string(json::valid_utf8_or_replacement(s.name));
    w.key("host");
    w.string(json::valid_utf8_or_replacement(s.host));
    w.key("port");
    w.unsigned_integer(s.port);
    w.key("provider");
    w.string(json::valid_utf8_or_replacement(s.provider));
    w.key("ssh_user");
    w.string(json::valid_utf8_or_replacement(s.ssh_user));
    w.key("ssh_port");
    w.unsigned_integer(s.ssh_port);
    w.key("droplet_id");
    if (s.droplet_id) {
      w.unsigned_integer(*s.droplet_id);
    } else {
      w.null();
    }
    w.key("region");
    text_or_null(w, s.region);
    w.key("size");
    text_or_null(w, s.size);
    w.key("invite_link");
    text_or_null(w, s.invite_link);
    w.key("host_key");
    text_or_null(w, s.host_key);
    w.key("created_ms");
    w.signed_integer(s.created_ms);
    w.key("installed");
    w.boolean(s.installed);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

HostResult<Records> parse(std::string_view text) {
  json::Arena arena;
  json::Value top;
  // The arena has to live until read_record is done with the parsed values; the strings in the
  // result own their text.
  if (json::Status s = json::parse(text, arena, top); !s) return ChainError(s.error().text());
  // The codec would also take a record written as an array; this file holds
  // objects only.
  if (!top.is_object()) return ChainError(json::Error::invalid_type(top.unexpected(), "struct Records").text());
  // A missing list, or one of another type, passes this check and is left to read_record.
  if (const json::Value* list = top.find("servers"); list != nullptr && list->is_array()) {
    for (const json::Value& item : list->items()) {
      if (!item.is_object()) {
        return ChainError(json::Error::invalid_type(item.unexpected(), "struct HostedServer").text());
      }
    }
  }
  Records out;
  if (json::Status s = json::read_record(top, out); !s) return ChainError(s.error().text());
  return out;
}

}  // namespace hosted

// Takes no lock: a save replaces the file by a rename. An empty result can also stand for a
// damaged file, so a change must start from read_records, which keeps the failure.
std::vector<HostedServer> HostedServer::load_all(const fs::path& folder) {
  auto records = read_records(folder);
  if (!records) return {};
  return std::move(records).value();
}

HostStatus HostedServer::upsert(const fs::path& folder, const HostedServer& record) {
  std::lock_guard lock(file_mutex());
  auto servers = read_records(folder);
  if (!servers) return servers.error();
  auto& list = servers.value();
  bool replaced = false;
  for (auto& existing : list) {
    if (matches(existing, record)) {
      // The whole record is replaced and nothing of the old one is merged in, but its place in the
      // list stays.
      existing = record;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(record);
  return save_unlocked(folder, list);
}

HostStatus HostedServer::remove_droplet(const fs::path& folder, std::uint64_t droplet_id) {
  std::lock_guard lock(file_mutex());
  auto servers = read_records(folder);
  if (!servers) return servers.error();
  auto& list = servers.value();
  // An absent droplet id equals no number, not even 0, so servers set up without a droplet stay in
  // the list.
  std::erase_if(list, [&](const HostedServer& s) { return s.droplet_id == droplet_id; });
  return save_unlocked(folder, list);
}

HostStatus HostedServer::save_all(const fs::path& folder, const std::vector<HostedServer>& servers) {
  std::lock_guard lock(file_mutex());
  return save_unlocked(folder, servers);
}

}  // namespace host
}  // namespace tovra
