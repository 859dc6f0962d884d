// Bug reports sent to this community. Nothing about the sender is stored.
#include "server/store/db_inner.h"
#include "server/store/sql.h"

namespace tovra::db {

namespace {

// The stored words of BugStatus, in its order.
constexpr std::string_view kStatusWords[] = {"new", "approved", "rejected", "fixed"};

// The reverse of kStatusWords. A word outside the list reads as New here, although
// count_new_bug_reports counts only rows whose word is exactly 'new'.
BugStatus status_from_word(std::string_view w) {
  if (w == "approved") return BugStatus::Approved;
  if (w == "rejected") return BugStatus::Rejected;
  if (w == "fixed") return BugStatus::Fixed;
  return BugStatus::New;
}

}  // namespace

// The status is not among the inserted columns, so a new row starts with the table's default.
Result<std::int64_t> Db::insert_bug_report(const BugReport& b) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  auto r = sql::exec(h.conn(), "INSERT INTO bug_reports(created_at, title, body, app_version, os, log) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     now, b.title, b.body, b.app_version, b.os, b.log);
  if (!r) return r.error();
  // The row id belongs to the connection, so it is read while the lock is still held; another
  // insert in between would replace it.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(h.conn()));
}

std::vector<BugEntry> Db::list_bug_reports(std::int64_t limit) {
  Hold h(*in_);
  auto st = sql::Statement::prepare(
      h.conn(), "SELECT id, created_at, status, title, body, app_version, os, log FROM bug_reports ORDER BY id DESC LIMIT ?1");
  if (!st || !st->bind(limit)) return {};
  return sql::collect<BugEntry>(*st, [](sql::Row& r) {
    BugEntry e;
    e.id = r.i64(0);
    e.created_at = r.i64(1);
    e.status = status_from_word(r.text(2));
    e.report = BugReport{r.text(3), r.text(4), r.text(5), r.text(6), r.text(7)};
    return e;
  });
}

Result<bool> Db::set_bug_status(std::int64_t id, BugStatus status) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  // The enum's value is the index into kStatusWords, so a new status needs its word at the same
  // place there and a case in status_from_word. status_at moves on every call, even when the
  // status stays the same.
  auto r = sql::exec(h.conn(), "UPDATE bug_reports SET status = ?2, status_at = ?3 WHERE id = ?1", id,
                     kStatusWords[static_cast<std::size_t>(status)], now);
  if (!r) return r.error();
  // SQLite counts matched rows, even those whose values did not change, so zero means the id is
  // unknown.
  return *r > 0;
}

std::int64_t Db::count_new_bug_reports() {
  Hold h(*in_);
  return sql::single_i64(h.conn(), "SELECT COUNT(*) FROM bug_reports WHERE status = 'new'").value_or(0);
}

}  // namespace tovra::db
