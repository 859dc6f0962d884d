#pragma once
// Server-only values that the community store reads and writes beside the
// payload records of proto/records.h.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "proto/enums.h"
#include "proto/records.h"

namespace tovra::db {

// Wall clock in Unix milliseconds; 0 when the clock reads earlier than 1970.
// Must be callable from any thread.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// One `users` row as the server sees it (last_seen is not part of it).
struct StoredUser {
  std::string name;
  std::optional<std::string> avatar;  // file id
  std::int64_t joined_at = 0;
  bool banned = false;
  MemberRole role = MemberRole::Member;
  bool operator==(const StoredUser&) const = default;
};

// One `files` row (created_at is not part of it). `kind` Avatar stands for
// every picture: avatar, community icon or custom emoji.
struct StoredFile {
  std::string id;  // 32 hexadecimal digits, the name in the files folder
  std::string owner;
  FileKind kind = FileKind::Attachment;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::int64_t> message_id;  // set once a message takes it
  bool operator==(const StoredFile&) const = default;
};

// One page of a channel's history, oldest message first. `complete` is true
// when no older message exists beyond the page.
struct HistoryPage {
  std::vector<Message> messages;
  bool complete = true;
};

// Result of deleting a channel: whether a text or voice channel went, and the
// ids of the attachment files whose rows went with it (the caller shreds them).
struct DeletedChannel {
  bool deleted = false;
  std::vector<std::string> file_ids;
};

// The direct-message channel of a pair and whether this call created it.
struct OpenedDm {
  std::int64_t channel_id = 0;
  bool created = false;
};

// The two members of a direct-message channel, `a` sorting first byte-wise.
struct DmPair {
  std::string a;
  std::string b;
  bool operator==(const DmPair&) const = default;
};

// What a message's channel id names, read at once: a text or voice
// channel, a direct-message channel (with its pair), or nothing.
struct MessageTarget {
  bool channel = false;        // a channel of kind text or voice
  std::optional<DmPair> dm;    // the pair, for a direct-message channel
};

// Why an invite was not accepted.
enum class InviteProblem : std::uint8_t { Missing = 0, Expired = 1, UsedUp = 2 };

// A redeemed invite's rank, or why it was refused.
using Redemption = std::variant<MemberRole, InviteProblem>;

// A stored file listed for a backup.
struct FileSize {
  std::string id;
  std::int64_t size = 0;
  bool operator==(const FileSize&) const = default;
};

// Directed relation rows as stored (`relations.kind`). The wire's
// RelationKind numbers differ; relations.cpp is the one place that maps them.
enum class StoredRelation : std::int64_t { Asked = 0, Friends = 1, Blocked = 2 };

// Thrown by the five constant list reads (load_members, list_channels,
// fetch_history, list_roles, list_dms, and find_role through list_roles) when
// their fixed statement cannot be prepared: the database itself is unusable.
// It ends only the calling task: the store lock and every statement are
// released while it unwinds. The connection task's top level catches it.
// what() is "valid SQL: " followed by SQLite's message.
class InvariantBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tovra::db
