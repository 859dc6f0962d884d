// Community settings (meta rows) and the consistent copy for backups.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "proto/text.h"
#include "server/store/db_inner.h"
#include "server/store/message_rows.h"
#include "server/store/schema.h"
#include "server/store/sql.h"

namespace tovra::db {

std::optional<std::string> Db::get_meta(std::string_view key) {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT value FROM meta WHERE key = ?1");
  if (!st || !st->bind(key)) return std::nullopt;
  auto more = st->step();
  if (!more || !*more) return std::nullopt;
  sql::Row r = st->row();
  std::string v = r.text(0);
  if (!r.ok()) return std::nullopt;
  return v;
}

Status Db::set_meta(std::string_view key, std::string_view value) {
  Hold h(*in_);
  if (auto r = sql::exec(h.conn(), "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         key, value);
      !r) {
    return r.error();
  }
  return {};
}

Status Db::backup_to(const std::filesystem::path& path) {
  const std::string& target = path.native();
  if (!text::is_valid_utf8(target) || target.find('\0') != std::string::npos) {
    return make_error("backup path isn't text");
  }
  auto failed = [](std::string_view cause) { return make_error(fmt::format("copying the database: {}", cause)); };

  // The copy holds every member's data: it is made under a fresh name that
  // only this user can read, then moved over whatever is at the path.
  std::string temp = target + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return failed(std::strerror(errno));
  ::close(fd);
  {
    // A read-only connection of its own reads one snapshot for the length of
    // the copy (WAL lets writers go on meanwhile), so the store lock is not
    // held while a large database is copied.
    sqlite3* reader = nullptr;
    int rc = sqlite3_open_v2(in_->path.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(reader, sqlite3_close_v2);
    if (rc != SQLITE_OK) {
      std::string cause = reader ? sqlite3_errmsg(reader) : sqlite3_errstr(rc);
      ::unlink(temp.c_str());
      return failed(cause);
    }
    sqlite3_busy_timeout(reader, kBusyTimeoutMs);
    // The temporary file is empty, which VACUUM INTO accepts.
    if (auto r = sql::exec(reader, "VACUUM INTO ?1", temp); !r) {
      ::unlink(temp.c_str());
      return failed(r.message());
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string cause = std::strerror(errno);
    ::unlink(temp.c_str());
    return failed(cause);
  }
  return {};
}

Result<std::vector<std::string>> Db::stored_file_ids() {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT id FROM files");
  if (!st) return st.error();
  return read_file_ids(*st);
}

std::vector<FileSize> Db::list_file_sizes() {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT id, size FROM files ORDER BY created_at");
  if (!st || !st->bind()) return {};
  return sql::collect<FileSize>(*st, [](sql::Row& r) { return FileSize{r.text(0), r.i64(1)}; });
}

}  // namespace tovra::db
