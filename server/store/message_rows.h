#pragma once
// Readers shared by the message and channel operations. They run on the
// connection of an operation that already holds the Db lock and never take
// it themselves. Internal to the store.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "proto/records.h"
#include "server/store/sql.h"

namespace tovra::db {

// The columns id, channel_id, author, content, created_at, edited_at,
// reply_to, in this order; reactions and attachments left empty. A column
// of another type marks the row unreadable (row.ok() false).
Message message_from_row(sql::Row& row);

// Reactions of the given messages, each message's in the order of its
// earliest reaction, users in the order they reacted. Messages without
// reactions have no entry. One statement for all ids; empty on failure.
std::map<std::int64_t, std::vector<Reaction>> reactions_for(sqlite3* c,
                                                             const std::vector<std::int64_t>& ids);

// Attachments of the given messages in upload order. One statement.
std::map<std::int64_t, std::vector<Attachment>> attachments_for(sqlite3* c,
                                                                 const std::vector<std::int64_t>& ids);

// Which attachment files to list: the fixed conditions the store uses.
enum class FilesOf { Message, ChannelMessages };

// Ids of the files rows linked to one message, or to any message of one
// channel. A failed read is an error: the deleting callers roll back rather
// than delete rows whose files they could then never shred.
Result<std::vector<std::string>> file_ids_where(sqlite3* c, FilesOf which, std::int64_t value);
// The text of the first column of every row of a stored-file id query (a
// value that is not text names no file and is skipped); a failed step is
// an error, never a shorter list.
Result<std::vector<std::string>> read_file_ids(sql::Statement& st);

}  // namespace tovra::db
