#pragma once
// A community store in a fresh temporary folder, a controllable clock, and a
// second plain SQLite connection to the same file for looking at rows and
// planting faults the store's own API cannot make.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/store/db.h"

namespace tovra::db::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-store-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A plain connection that reads and writes without the store's rules.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &c_), SQLITE_OK);
    sqlite3_busy_timeout(c_, 5000);
  }
  ~Raw() { sqlite3_close_v2(c_); }

  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(c_, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  }

  // Every row of a query, each column as text ("NULL" for a null).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(c_);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return out;
  }

  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "<no row>" : r[0][0];
  }

  // All rows of every table, for "nothing changed" checks.
  std::string dump() {
    std::string out;
    for (const char* t : {"meta", "users", "channels", "messages", "reactions", "invites", "roles", "member_roles",
                          "files", "dms", "relations", "emojis", "bug_reports"}) {
      out += std::string("[") + t + "]\n";
      for (auto& row : rows(std::string("SELECT * FROM ") + t + " ORDER BY rowid")) {
        for (auto& v : row) out += v + "|";
        out += "\n";
      }
    }
    return out;
  }

 private:
  sqlite3* c_ = nullptr;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::open(file(), [this] { return now_.load(); });
    ASSERT_TRUE(opened.ok()) << opened.message();
    db_ = std::make_unique<Db>(std::move(*opened));
    raw_ = std::make_unique<Raw>(file());
  }

  std::filesystem::path file() const { return dir_.path() / "tovra.db"; }
  Db& db() { return *db_; }
  Raw& raw() { return *raw_; }
  void set_now(std::int64_t t) { now_ = t; }
  std::int64_t now() const { return now_; }

  // A pending attachment row owned by `owner`.
  void add_file(const std::string& id, const std::string& owner = "alice", FileKind kind = FileKind::Attachment,
                std::int64_t size = 10) {
    StoredFile f;
    f.id = id;
    f.owner = owner;
    f.kind = kind;
    f.name = id + ".png";
    f.mime = "image/png";
    f.size = size;
    f.width = 4;
    f.height = 3;
    ASSERT_TRUE(db().insert_file(f).ok());
  }

  TempDir dir_;
  std::atomic<std::int64_t> now_{1'700'000'000'000};
  std::unique_ptr<Db> db_;
  std::unique_ptr<Raw> raw_;
};

}  // namespace tovra::db::testing
