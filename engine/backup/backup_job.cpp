#include "engine/backup/backup_job.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <optional>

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

constexpr char kDatabaseHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// The first bytes of a streamed database, checked once the header is in.
struct HeaderCheck {
  std::array<std::uint8_t, sizeof kDatabaseHeader> head{};
  std::size_t have = 0;
  bool refused = false;
  // False (and `refused`) as soon as the header is known not to match.
  bool take(std::span<const std::uint8_t> piece) {
    if (have == head.size()) return true;
    const std::size_t n = std::min(head.size() - have, piece.size());
    std::memcpy(head.data() + have, piece.data(), n);
    have += n;
    if (have == head.size() && std::memcmp(head.data(), kDatabaseHeader, head.size()) != 0) refused = true;
    return !refused;
  }
  bool whole() const { return have == head.size() && !refused; }
};

// What fetch_to_file gives: the size, or why not, and whose fault.
struct Fetched {
  Result<std::uint64_t> size = make_error("not fetched");
  // The failure is this end's (a file that couldn't be written): said as the
  // writer says it, not as the cause of a transfer.
  bool local = false;
  bool refused = false;  // the check turned the bytes down
  bool gone = false;     // the server no longer has the item
};

// Streams `item` into a new file at `path`, renamed into place once every
// announced byte is there, flushed and, with a check, accepted. The check
// sees each piece before it is written (false stops the transfer) and is
// asked once more at the end with nothing (false keeps the file out).
asio::awaitable<Fetched> fetch_to_file(const quic::Connection& connection, std::string item,
                                       const std::filesystem::path& path, bool private_file, const FetchLimits& limits,
                                       std::function<bool(std::span<const std::uint8_t>, bool end)> check = {}) {
  Fetched out;
  auto file = PartialFile::create(path, private_file);
  if (!file) {
    out.size = file.error();
    out.local = true;
    co_return out;
  }
  std::optional<Error> write_failure;
  auto got = co_await fetch_item_into(
      connection, std::move(item),
      [&](std::span<const std::uint8_t> piece) -> Status {
        if (check && !check(piece, false)) {
          out.refused = true;
          return make_error("refused");
        }
        if (auto st = file->write(piece); !st) {
          write_failure = st.error();
          return st;
        }
        return {};
      },
      limits);
  if (write_failure) {
    out.size = *write_failure;
    out.local = true;
    co_return out;
  }
  if (!got) {
    out.size = got.error().error;
    out.gone = got.error().kind == FetchFailure::Gone;
    co_return out;
  }
  if (check && !check({}, true)) {
    out.refused = true;
    out.size = make_error("refused");
    co_return out;
  }
  if (auto st = file->commit(); !st) {
    out.size = st.error();
    out.local = true;
    co_return out;
  }
  out.size = *got;
  co_return out;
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
    auto stored = co_await fetch_to_file(job.connection, "file:" + id, *path, false, job.limits);
    if (!stored.size) {
      if (stored.local) co_return stored.size.error();
      if (stored.gone) continue;
      co_return caused(fmt::format("file {}", id), stored.size.error());
    }
  }

  // The database goes straight into its snapshot file, checked by its first
  // bytes; latest.db is copied from it on disk. Neither is held in memory.
  const std::string stamp = snapshot_stamp(static_cast<std::time_t>(now_ms() / 1000));
  const auto snapshots = folder / DATABASE_DIR;
  const auto snapshot = snapshots / (stamp + std::string(SNAPSHOT_EXTENSION));
  HeaderCheck header;
  auto database = co_await fetch_to_file(
      job.connection, std::string(DATABASE_ITEM), snapshot, true, job.limits,
      [&header](std::span<const std::uint8_t> piece, bool end) { return end ? header.whole() : header.take(piece); });
  if (database.refused) co_return make_error(std::string(NOT_A_DATABASE_TEXT));
  if (!database.size) {
    if (database.local) co_return database.size.error();
    co_return caused("the database", database.size.error());
  }
  total += *database.size;
  if (auto st = copy_private_file(snapshot, snapshots / std::string(LATEST_SNAPSHOT)); !st) co_return st.error();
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
