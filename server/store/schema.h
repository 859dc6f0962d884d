#pragma once
// The database schema and the connection-level routines that run inside an
// operation's hold of the Db lock. Internal to the store.
#include <sqlite3.h>

#include <optional>
#include <string>

#include "proto/result.h"

namespace tovra::db {

// Every table and index, each "IF NOT EXISTS", in one batch.
extern const char* const kSchema;

// Adds the `avatar` column to a `users` table made before it existed.
Status migrate(sqlite3* c);

// The text of meta "scrubbed"; none when absent, unreadable or not text.
std::optional<std::string> scrubbed_flag(sqlite3* c);

// "PRAGMA wal_checkpoint(TRUNCATE)": writes the log back and empties it.
// Never fails its caller: a failure is only logged as a warning.
void wal_truncate(sqlite3* c);

// How long a connection of the store waits for another one's lock.
inline constexpr int kBusyTimeoutMs = 5000;

}  // namespace tovra::db
