#include "engine/backup/backup_job.h"

#include <sys/stat.h>

#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/backup/layout.h"
#include "engine/backup/prune.h"
#include "proto/crypto/now.h"
#include "proto/file_stream.h"

namespace tovra::backup {
namespace {

using Bytes = std::vector<std::uint8_t>;

Error caused(std::string context, const Error& cause) { return make_error(context + ": " + cause.message); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// True when a regular file (not a link) of exactly `size` bytes is there.
bool present_with_size(const std::filesystem::path& path, std::uint64_t size) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

bool is_database(const Bytes& bytes) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return bytes.size() >= sizeof kHeader && std::memcmp(bytes.data(), kHeader, sizeof kHeader) == 0;
}

std::shared_ptr<spdlog::logger> backup_log() {
  if (auto l = spdlog::get(LOG_TARGET)) return l;
  return spdlog::default_logger();
}

}  // namespace

asio::awaitable<Result<BackupInfo>> make_backup(BackupJob job) {
  auto now_ms = job.now_ms ? job.now_ms : [] { return static_cast<std::int64_t>(control::now_ms()); };
  const std::filesystem::path& folder = job.folder;

  if (auto st = make_server_folders(folder); !st)
    co_return caused(fmt::format("making the backup folder {}", folder.string()), st.error());

  auto listed = co_await fetch_item(job.connection, std::string(MANIFEST_ITEM), job.limits);
  if (!listed) co_return caused("the list of what to back up", listed.error());
  auto manifest = read_backup_manifest(std::string_view(reinterpret_cast<const char*>(listed->data()), listed->size()));
  if (!manifest) co_return make_error(manifest.error().text());

  for (std::string_view item : {CERT_ITEM, KEY_ITEM}) {
    auto bytes = co_await fetch_item(job.connection, std::string(item), job.limits);
    if (!bytes) co_return caused(fmt::format("the server's {}", item), bytes.error());
    if (auto st = write_private_file(folder / IDENTITY_DIR / std::string(item), *bytes); !st) co_return st.error();
  }

  std::uint64_t total = 0;
  for (const auto& [id, size] : manifest->files) {
    total += size;
    auto path = stored_file_path(folder, id);
    if (!path) continue;  // not a stored-file id: never requested, never a path
    if (present_with_size(*path, size)) continue;
    auto bytes = co_await fetch_item(job.connection, "file:" + id, job.limits);
    if (!bytes) {
      if (bytes.message().find("gone") != std::string::npos) continue;
      co_return caused(fmt::format("file {}", id), bytes.error());
    }
    if (auto st = write_file(*path, *bytes); !st) co_return st.error();
  }

  auto database = co_await fetch_item(job.connection, std::string(DATABASE_ITEM), job.limits);
  if (!database) co_return caused("the database", database.error());
  if (!is_database(*database)) co_return make_error(std::string(NOT_A_DATABASE_TEXT));
  total += database->size();
  const std::string stamp = snapshot_stamp(static_cast<std::time_t>(now_ms() / 1000));
  const auto snapshots = folder / DATABASE_DIR;
  if (auto st = write_private_file(snapshots / (stamp + std::string(SNAPSHOT_EXTENSION)), *database); !st)
    co_return st.error();
  if (auto st = write_private_file(snapshots / std::string(LATEST_SNAPSHOT), *database); !st) co_return st.error();
  prune_snapshots(snapshots);

  BackupInfo info;
  info.key = job.key;
  info.name = manifest->name.empty() ? job.name : manifest->name;
  info.host = job.host;
  info.port = job.port;
  info.last_backup = now_ms();
  info.files = manifest->files.size();
  info.bytes = total;
  info.server_version = manifest->version;
  if (auto st = write_file(folder / INFO_FILE, bytes_of(info.serialize())); !st) co_return st.error();
  (void)write_readme(folder);
  backup_log()->info("backed up to {}", folder.string());
  co_return info;
}

}  // namespace tovra::backup
