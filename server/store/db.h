#pragma once
// The community store: the whole state of one community in one SQLite file.
//
// Threads: every method may be called from any thread. A Db is one SQLite
// connection behind one plain (non-recursive) mutex; each method takes the
// mutex before its first statement and releases it after its last, on every
// path. The store's lock is always the innermost lock: callers that hold
// locks of their own take them first, and no method calls another while it
// holds the lock (edit_message, update_channel and related_user_ids release
// it before they reload through another method).
//
// Errors (see README.md): operations that change the community return
// SQLite's message as the Error; counts and sums give 0 and yes-or-no reads
// false on failure; one-row reads give none; list reads skip rows whose
// columns are not of the stored types and end quietly at a stepping failure.
// The five constant list reads throw InvariantBroken when their statement
// cannot be prepared. Writers that run several statements run them in one
// transaction: a failure midway leaves the database as it was.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/enums.h"
#include "proto/records.h"
#include "proto/result.h"
#include "server/store/new_community.h"
#include "server/store/store_types.h"

namespace tovra::db {

class Db {
 public:
  // Opens (creating when missing) the database file at `path`, which is used
  // as a plain file name, never as a URI. Sets WAL, synchronous NORMAL and
  // secure_delete, creates the missing tables, adds the `avatar` column to an
  // older `users` table, records meta "schema" once, and scrubs the file once
  // (VACUUM, then meta "scrubbed"). Errors: "opening database {path}: {cause}"
  // when the file cannot be opened or created; SQLite's message alone when a
  // later step fails (for example "file is not a database").
  static Result<Db> open(const std::filesystem::path& path, Clock clock = system_now_ms);

  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  ~Db();

  // ---- Members and bans (members.cpp) ----
  std::optional<StoredUser> get_user(std::string_view user_id);
  // Inserts the member, or updates name, role and joined_at of an existing
  // row that is not banned. false: the id is banned and nothing changed.
  Result<bool> upsert_member(std::string_view user_id, std::string_view name, MemberRole role);
  // Sets name and last_seen; an unknown id changes nothing.
  Status rename_user(std::string_view user_id, std::string_view name);
  // Sets or clears the avatar; gives the previous file id.
  Result<std::optional<std::string>> set_avatar(std::string_view user_id,
                                                std::optional<std::string_view> file_id);
  Status set_user_role(std::string_view user_id, MemberRole role);
  // Kick (deletes the row; a banned row stays banned) or ban (banned 1, role
  // member; a stub row for an unknown id); both delete the person's role
  // holdings and invites.
  Status remove_member(std::string_view user_id, bool ban);
  // Ascending; empty on failure.
  std::vector<std::int64_t> member_role_ids(std::string_view user_id);
  // Replaces the member's whole role set (duplicates ignored).
  Status set_member_roles(std::string_view user_id, const std::vector<std::int64_t>& role_ids);
  // Whether a member who is not banned has the owner rank. A failed read is
  // an error, never "no owner".
  Result<bool> has_owner();
  // Every member who is not banned, earliest joined first, with role ids
  // ascending and online false. Throws InvariantBroken (see store_types.h).
  std::vector<Member> load_members();
  // The same list, shared: read again only after a change to members or
  // their roles (or a commit of another connection to the file), so that
  // many logins in a row read it once.
  std::shared_ptr<const std::vector<Member>> members();

  // ---- Channels (channels.cpp) ----
  // kind: 0 text, 1 voice. Position = highest of that kind + 1 (0 first).
  Result<Channel> create_channel(std::string_view name, std::uint8_t kind);
  // Text then voice channels, by position then id, each with its newest
  // message. Throws InvariantBroken.
  std::vector<Channel> list_channels();
  // A text or voice channel (without last-message fields); none for an
  // unknown id, a direct-message channel or any failure.
  std::optional<Channel> get_channel(std::int64_t id);
  // Changes the given fields, then reloads: none for an unknown id.
  Result<std::optional<Channel>> update_channel(std::int64_t id, std::optional<std::string_view> name,
                                                std::optional<std::string_view> topic);
  // Deletes a text or voice channel with its messages, reactions and file
  // rows. Direct-message channels and unknown ids give {false, {}}.
  Result<DeletedChannel> delete_channel(std::int64_t id);

  // ---- Messages, history and reactions (messages.cpp) ----
  // Stores the message and links each listed file that is still unlinked.
  Result<Message> insert_message(std::int64_t channel_id, std::string_view author,
                                 std::string_view content, std::optional<std::int64_t> reply_to,
                                 const std::vector<std::string>& file_ids);
  std::optional<Message> get_message(std::int64_t id);
  // Sets content and edited_at, then reloads: none for an unknown id.
  Result<std::optional<Message>> edit_message(std::int64_t id, std::string_view content);
  // Deletes the message, its reactions and file rows; the deleted file ids.
  Result<std::vector<std::string>> delete_message(std::int64_t id);
  // Messages with id below `before`, at most clamp(limit, 1, 100), oldest
  // first. Throws InvariantBroken.
  HistoryPage fetch_history(std::int64_t channel_id, std::optional<std::int64_t> before,
                            std::uint32_t limit);
  Status set_reaction(std::int64_t message_id, std::string_view emoji, std::string_view user_id,
                      bool add);
  std::uint64_t count_distinct_reactions(std::int64_t message_id);

  // ---- Roles (roles.cpp) ----
  // Placed below every existing role: position = lowest - 1 (0 for the
  // first). Fails rather than wrap below the 32-bit minimum.
  Result<RoleDef> create_role(std::string_view name, std::uint32_t color, std::uint64_t perms,
                              bool hoist);
  // Highest position first, equal positions by id. Throws InvariantBroken.
  std::vector<RoleDef> list_roles();
  std::optional<RoleDef> find_role(std::int64_t id);
  // Rewrites all five columns of that id; an unknown id changes nothing.
  Status update_role(const RoleDef& role);
  // Deletes the role and its holdings; gives the members who held it.
  Result<std::vector<std::string>> delete_role(std::int64_t id);

  // ---- Invites (invites.cpp) ----
  Status create_invite(std::string_view code, std::string_view created_by,
                       std::optional<std::uint32_t> max_uses, std::optional<std::int64_t> expires_at,
                       MemberRole grants_role);
  // Usable invites by that creator now; 0 on failure.
  std::int64_t count_live_invites_by(std::string_view created_by);
  // The rank a usable invite grants; no use is counted.
  std::optional<MemberRole> invite_grants_role(std::string_view code);
  // Counts one use and gives the rank, or why the code is refused (missing,
  // expired, used up). The use is counted by one guarded update, so two
  // concurrent redemptions of a one-use invite admit exactly one; a failed
  // update is an error, never an accepted invite.
  Result<Redemption> redeem_invite(std::string_view code);
  // The oldest usable invite granting exactly that rank.
  std::optional<std::string> find_usable_invite(MemberRole grants_role);
  // Deletes expired invites and, once an owner exists, owner invites that
  // never expire.
  Status prune_invites();

  // ---- Direct messages and relations (dms.cpp, relations.cpp) ----
  // The pair's hidden channel, created on first use (ids in either order).
  Result<OpenedDm> open_dm(std::string_view x, std::string_view y);
  // No defined order. Throws InvariantBroken.
  std::vector<Dm> list_dms(std::string_view member);
  std::optional<DmPair> dm_members(std::int64_t channel_id);
  // get_channel's existence test and dm_members in one read: what sending
  // to the id needs, for one statement on the path of every message.
  MessageTarget message_target(std::int64_t channel_id);
  Status add_relation(std::string_view from, std::string_view to, StoredRelation kind);
  // Deletes rows of the kinds between the two, both directions.
  Status delete_relation(std::string_view x, std::string_view y,
                         const std::vector<StoredRelation>& kinds);
  Status unblock(std::string_view blocker, std::string_view blocked);
  // The member's relation towards the other: blocked, friend, outgoing,
  // incoming, in that order of precedence; none on failure.
  RelationState relation_between(std::string_view member, std::string_view other);
  bool blocked_either_way(std::string_view x, std::string_view y);
  std::uint64_t count_outgoing_friend_requests(std::string_view member);
  std::vector<Relation> related_user_ids(std::string_view member);

  // ---- Stored files and custom emoji (files.cpp, emoji.cpp) ----
  // Records a completed upload, pending (no message), created now; replaces
  // a row with the same id whole.
  Status insert_file(const StoredFile& file);
  std::optional<StoredFile> get_file(std::string_view id);
  std::int64_t total_file_bytes();
  std::int64_t user_file_bytes(std::string_view owner);
  std::int64_t count_pending_uploads(std::string_view owner);
  // Deletes a picture's row when no avatar, icon or emoji uses it; true when
  // a row went (the caller then wipes the file). Never an error.
  bool drop_picture_if_unused(std::string_view id);
  // Deletes rows older than max_age that nothing uses (unsent attachments,
  // unused pictures) and gives their ids. Never an error.
  std::vector<std::string> collect_unused_files(std::int64_t max_age_ms);
  std::vector<CustomEmoji> list_emojis();
  // false when the id or exactly that name is taken.
  Result<bool> add_emoji(const CustomEmoji& emoji);
  Result<bool> delete_emoji(std::string_view id);
  // false for an unknown id or a name another emoji has.
  Result<bool> rename_emoji(std::string_view id, std::string_view name);

  // ---- Settings and backups (settings.cpp) ----
  std::optional<std::string> get_meta(std::string_view key);
  Status set_meta(std::string_view key, std::string_view value);
  // Writes a consistent copy of the whole database (committed changes in
  // the log included) to `path`, replacing a file there. The copy is made
  // under a temporary name with mode 0600 and renamed into place. Errors:
  // "backup path isn't text"; "copying the database: {cause}".
  Status backup_to(const std::filesystem::path& path);
  // Every stored file, oldest upload first.
  std::vector<FileSize> list_file_sizes();
  // The id of every stored-file row; an error when the rows can't be read
  // (callers delete what no row names, so a partial list must not pass).
  Result<std::vector<std::string>> stored_file_ids();

  // ---- Bug reports (bug_reports.cpp) ----
  Result<std::int64_t> insert_bug_report(const BugReport& report);
  // Newest first, at most `limit`.
  std::vector<BugEntry> list_bug_reports(std::int64_t limit);
  // false when no report has the id.
  Result<bool> set_bug_status(std::int64_t id, BugStatus status);
  // Reports whose stored status is exactly "new"; 0 on failure.
  std::int64_t count_new_bug_reports();

  // ---- A new community (community_setup.cpp) ----
  // The value of a meta key, none when it is unset. Unlike get_meta, a
  // failed read is an error, for callers that must not take a failure for
  // "unset".
  Result<std::optional<std::string>> read_meta(std::string_view key);
  // Unless meta "initialized" is set, writes the defaults in one
  // transaction: meta "name" and "description", the channels (positions
  // counted per kind), the default invite and meta "default_invite", the
  // owner invite, then meta "initialized" = "1". true: written; false: the
  // community already existed and nothing changed. The check and the writes
  // share the transaction, so two processes opening one new community write
  // the defaults once. A failure (a failed read of "initialized" included)
  // leaves nothing written.
  Result<bool> initialize_community(const NewCommunity& defaults);

  struct Inner;  // the connection, its lock and the clock (db_inner.h)

 private:
  explicit Db(std::unique_ptr<Inner> inner);
  std::unique_ptr<Inner> in_;
};

// The outermost message of a store error, for a reply: the context text of
// an error that carries one ("copying the database"), else the whole text.
std::string outermost_message(const Error& e);

}  // namespace tovra::db
