// Community store figures: a store of 1,000,000 messages in 50 channels with
// 5,000 members. Each store query is timed beside the same statements run
// through a bare SQLite C API loop in the same run; the ratio is the cost of
// the store's reading layer and locking (it should stay near 1).
//
// Usage: bench_store_history [folder]   (default: a fresh folder under /tmp)
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "proto/records.h"
#include "server/store/db.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

// fill() and the queries in main() share these numbers; messages are spread over channel ids 1 to
// kChannels.
constexpr int kChannels = 50;
constexpr int kMessages = 1'000'000;
constexpr int kMembers = 5'000;

std::string user(int i) { return "user-" + std::to_string(i); }

// Accepts OK, DONE and ROW, so one check serves opening, preparing and stepping alike. Call it
// straight after the SQLite call, because the error text is that of the connection's latest
// failure.
void must(int rc, sqlite3* c, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(c));
    std::exit(1);
  }
}

// Fills the database with one bulk transaction through the C API (the
// store's own writers would take minutes for a million rows).
void fill(const std::filesystem::path& file) {
  sqlite3* c = nullptr;
  must(sqlite3_open(file.c_str(), &c), c, "open");
  // Without this explicit transaction SQLite would commit after each insert, and a million commits
  // would dominate the fill.
  must(sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr), c, "begin");
  sqlite3_stmt* s = nullptr;
  must(sqlite3_prepare_v2(c, "INSERT INTO users(id, name, role, banned, joined_at, last_seen) VALUES (?1, ?2, 0, 0, ?3, ?3)", -1, &s, nullptr), c, "users");
  for (int i = 0; i < kMembers; ++i) {
    std::string id = user(i);
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT makes SQLite copy the text during the bind. The string here is a temporary
    // that is gone before the step runs.
    sqlite3_bind_text(s, 2, ("Member " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, 1'700'000'000'000 + i);
    must(sqlite3_step(s), c, "user");
    // A statement must be reset after its step before new values can be bound for the next row.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  must(sqlite3_prepare_v2(c, "INSERT INTO member_roles(user_id, role_id) VALUES (?1, ?2)", -1, &s, nullptr), c, "roles");
  // Every third member gets one role, 1,667 in all. The role id runs from 1 to 7: member 0 gets 1,
  // member 3 gets 4, member 9 gets 3.
  for (int i = 0; i < kMembers; i += 3) {
    sqlite3_bind_text(s, 1, user(i).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, 1 + i % 7);
    must(sqlite3_step(s), c, "role");
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  // No id is given here; the messages below refer to channels 1 to 50, so they depend on the ids
  // SQLite assigns in this order.
  for (int ch = 0; ch < kChannels; ++ch) {
    std::string q = "INSERT INTO channels(kind, name, topic, position, created_at) VALUES (0, 'c" + std::to_string(ch) +
                    "', '', " + std::to_string(ch) + ", 0)";
    must(sqlite3_exec(c, q.c_str(), nullptr, nullptr, nullptr), c, "channel");
  }
  must(sqlite3_prepare_v2(c, "INSERT INTO messages(channel_id, author, content, created_at) VALUES (?1, ?2, ?3, ?4)", -1, &s, nullptr), c, "messages");
  sqlite3_stmt* r = nullptr;
  must(sqlite3_prepare_v2(c, "INSERT INTO reactions(message_id, emoji, user_id, created_at) VALUES (?1, ?2, ?3, ?4)", -1, &r, nullptr), c, "reactions");
  // A fixed seed, so each run puts the same messages into the same channels and the figures can be
  // compared.
  std::mt19937 rng(7);
  const std::string text = "a message of ordinary length, about as long as people write in chat";
  for (int i = 1; i <= kMessages; ++i) {
    // Picks a channel at random, about 20,000 messages for each. Ids of one channel are therefore
    // scattered among those of the others, as in a busy community.
    sqlite3_bind_int64(s, 1, 1 + static_cast<int>(rng() % kChannels));
    sqlite3_bind_text(s, 2, user(static_cast<int>(rng() % kMembers)).c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_STATIC skips the copy; that is allowed because `text` stays unchanged until the
    // statement is finalized.
    sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 4, 1'700'000'000'000 + i);
    must(sqlite3_step(s), c, "message");
    sqlite3_reset(s);
    // Uses the loop counter as the message id, which relies on a fresh table numbering its rows
    // from 1. This gives 100,000 reactions.
    if (i % 10 == 0) {  // every tenth message carries a reaction
      sqlite3_bind_int64(r, 1, i);
      sqlite3_bind_text(r, 2, "\xF0\x9F\x91\x8D", -1, SQLITE_STATIC);
      sqlite3_bind_text(r, 3, user(i % kMembers).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(r, 4, i);
      must(sqlite3_step(r), c, "reaction");
      sqlite3_reset(r);
    }
  }
  sqlite3_finalize(s);
  sqlite3_finalize(r);
  must(sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr), c, "commit");
  sqlite3_close(c);
}

// The history page as a bare loop: the same three statements, prepared per
// call, columns read with sqlite3_column_* as they come.
std::vector<Message> direct_page(sqlite3* c, std::int64_t channel, std::int64_t before, int n) {
  // Reads the page newest first, then fetches reactions and files for the whole page with one
  // query each instead of one per message.
  std::vector<Message> page;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(c, "SELECT id, channel_id, author, content, created_at, edited_at, reply_to FROM messages "
                        "WHERE channel_id = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3", -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, channel);
  sqlite3_bind_int64(s, 2, before);
  // Asks for one row more than the page holds, 101 for a page of 100; the extra row is cut off
  // below before the ids are collected.
  sqlite3_bind_int64(s, 3, n + 1);
  while (sqlite3_step(s) == SQLITE_ROW) {
    Message m;
    m.id = sqlite3_column_int64(s, 0);
    m.channel_id = sqlite3_column_int64(s, 1);
    // The pointer from sqlite3_column_text is valid only until the next step or finalize, so the
    // text is copied into the message at once.
    m.author = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    m.content = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
    m.created_at = sqlite3_column_int64(s, 4);
    // The type is checked first because sqlite3_column_int64 returns 0 for NULL, which would turn
    // "not edited" into a time of 0.
    if (sqlite3_column_type(s, 5) != SQLITE_NULL) m.edited_at = sqlite3_column_int64(s, 5);
    if (sqlite3_column_type(s, 6) != SQLITE_NULL) m.reply_to = sqlite3_column_int64(s, 6);
    page.push_back(std::move(m));
  }
  sqlite3_finalize(s);
  if (static_cast<int>(page.size()) > n) page.resize(n);
  std::string ids;
  // Builds the list for IN, such as "907,881,860". The ids are integers just read from the
  // database, so they need no quoting.
  for (auto& m : page) ids += (ids.empty() ? "" : ",") + std::to_string(m.id);
  std::map<std::int64_t, std::vector<Reaction>> reactions;
  std::string q = "SELECT message_id, emoji, user_id FROM reactions WHERE message_id IN (" + ids + ") ORDER BY created_at, rowid";
  sqlite3_prepare_v2(c, q.c_str(), -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    // Groups rows by message. Each row becomes a Reaction with a single user; equal emojis are not
    // merged.
    auto& list = reactions[sqlite3_column_int64(s, 0)];
    list.push_back(Reaction{reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                            {reinterpret_cast<const char*>(sqlite3_column_text(s, 2))}});
  }
  sqlite3_finalize(s);
  q = "SELECT message_id, id, name, mime, size, width, height FROM files WHERE message_id IN (" + ids + ") ORDER BY created_at, rowid";
  sqlite3_prepare_v2(c, q.c_str(), -1, &s, nullptr);
  // The rows are stepped through but not read. fill() stores no files, so this measures a lookup
  // that finds nothing.
  while (sqlite3_step(s) == SQLITE_ROW) {
  }
  sqlite3_finalize(s);
  for (auto& m : page) {
    if (auto it = reactions.find(m.id); it != reactions.end()) m.reactions = it->second;
  }
  return page;
}

// Loads members and their roles with two queries and joins them in memory, which avoids one role
// query per member.
std::size_t direct_members(sqlite3* c) {
  std::vector<Member> out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(c, "SELECT id, name, role, joined_at, avatar FROM users WHERE banned = 0 ORDER BY joined_at", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    Member m;
    m.user_id = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    m.name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    m.role = static_cast<MemberRole>(sqlite3_column_int64(s, 2));
    m.joined_at = sqlite3_column_int64(s, 3);
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) m.avatar = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
    out.push_back(std::move(m));
  }
  sqlite3_finalize(s);
  std::map<std::string, std::vector<std::int64_t>> held;
  sqlite3_prepare_v2(c, "SELECT user_id, role_id FROM member_roles ORDER BY role_id", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    // Rows arrive ordered by role id, so each member's list is ascending without a sort here.
    held[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))].push_back(sqlite3_column_int64(s, 1));
  }
  sqlite3_finalize(s);
  for (auto& m : out) {
    if (auto it = held.find(m.user_id); it != held.end()) m.roles = it->second;
  }
  return out.size();
}

// Returns the mean time of `n` calls. `f` gets the call's index, which the callers use to move
// through the channels; `n` must not be zero.
template <class F>
double micros_per_call(int n, F&& f) {
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

void row(const char* what, double store, double direct) {
  std::printf("%-34s %12.1f us %12.1f us %8.2f\n", what, store, direct, direct > 0 ? store / direct : 0.0);
}

}  // namespace

// Creates the schema through the store, fills the file in bulk, then times the store and a bare
// connection in turn on that same file.
int main(int argc, char** argv) {
  std::filesystem::path dir;
  if (argc > 1) {
    dir = argv[1];
    std::filesystem::create_directories(dir);
  } else {
    // mkdtemp replaces the X's in place, so the template has to be a writable string and not a
    // literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  const auto file = dir / "tovra.db";
  // A file left in a given folder by an earlier run has to go first, or the fill would add to its
  // rows and the ids would no longer start at 1.
  std::filesystem::remove(file);
  {
    // The inner block ends the store's life before fill() opens its own connection, so the bulk
    // transaction does not run beside an open store.
    auto db = db::Db::open(file);  // creates the schema
    if (!db) {
      std::fprintf(stderr, "%s\n", db.message().c_str());
      return 1;
    }
  }
  auto t0 = Clock::now();
  fill(file);
  std::printf("filled %d messages, %d channels, %d members in %.1f s\n", kMessages, kChannels, kMembers,
              std::chrono::duration<double>(Clock::now() - t0).count());

  auto db = db::Db::open(file);
  if (!db) return 1;
  sqlite3* c = nullptr;
  sqlite3_open(file.c_str(), &c);
  // This setting belongs to a connection and is not inherited from the store's, so it is set here
  // as well; otherwise the two insert figures would differ in how they sync.
  sqlite3_exec(c, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);  // as the store sets it

  // The oldest message id of each channel, for deep pages.
  std::vector<std::int64_t> oldest(kChannels + 1);
  // Channel ids start at 1, so the vector has one entry more than there are channels and index 0
  // stays unused.
  for (int ch = 1; ch <= kChannels; ++ch) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c, "SELECT MIN(id) FROM messages WHERE channel_id = ?1", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, ch);
    sqlite3_step(s);
    oldest[ch] = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }

  std::printf("%-34s %15s %15s %8s\n", "per call", "store", "direct C API", "ratio");
  constexpr int kPages = 2000;
  std::size_t sink = 0;
  // Both rounds do the same work, but only the second is printed, so neither side is charged for
  // the first reads from disk.
  for (int round = 0; round < 2; ++round) {  // the first round warms the page cache
    // The 2,000 calls cycle through 50 channels, 40 calls for each.
    double s_new = micros_per_call(kPages, [&](int i) {
      sink += db->fetch_history(1 + i % kChannels, std::nullopt, 100).messages.size();
    });
    // INT64_MAX stands for "no upper bound", so the newest page goes through the same SQL as an
    // older one.
    double d_new = micros_per_call(kPages, [&](int i) {
      sink += direct_page(c, 1 + i % kChannels, INT64_MAX, 100).size();
    });
    // A page just above the oldest messages: the deepest full page.
    double s_deep = micros_per_call(kPages, [&](int i) {
      int ch = 1 + i % kChannels;
      sink += db->fetch_history(ch, oldest[ch] + 3000, 100).messages.size();
    });
    double d_deep = micros_per_call(kPages, [&](int i) {
      int ch = 1 + i % kChannels;
      sink += direct_page(c, ch, oldest[ch] + 3000, 100).size();
    });
    // Only 20 calls, since each one loads all 5,000 members.
    double s_mem = micros_per_call(20, [&](int) { sink += db->load_members().size(); });
    double d_mem = micros_per_call(20, [&](int) { sink += direct_members(c); });
    if (round == 1) {
      row("fetch_history, newest page (100)", s_new, d_new);
      row("fetch_history, deep page (100)", s_deep, d_deep);
      row("load_members (5,000)", s_mem, d_mem);
    }
  }

  constexpr int kInserts = 2000;
  double s_ins = micros_per_call(kInserts, [&](int i) {
    sink += db->insert_message(1 + i % kChannels, "user-1", "a new message", std::nullopt, {}).ok();
  });
  // There is no BEGIN here, so each insert is a transaction of its own. The statement is prepared
  // anew per call, like those of the direct queries above.
  double d_ins = micros_per_call(kInserts, [&](int i) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c, "INSERT INTO messages(channel_id, author, content, created_at, reply_to) VALUES (?1, ?2, ?3, ?4, ?5)", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, 1 + i % kChannels);
    sqlite3_bind_text(s, 2, "user-1", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, "a new message", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 4, 1);
    sqlite3_bind_null(s, 5);
    // Adds 1 only when the insert completed.
    sink += sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
  });
  row("insert_message", s_ins, d_ins);
  std::printf("(checksum %zu)\n", sink);
  sqlite3_close(c);
  // Deletes only the folder this run made itself; one named on the command line is kept with its
  // database.
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
